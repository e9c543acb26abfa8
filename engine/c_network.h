// cNetwork: the download engine. One object per control, created with it and released with it.
//
// A download, as DownloadDevice runs it:
//   InitDriverLibrary; check NeuronId, xifFile, nxeFile (results 11, 7, 9, no event);
//   event 0; OpenDriver(false) unless open (event 18); ReadXifInformation, ReadNxeProgramId
//   (event 1); QueryStatus up to 3 times (event 2); firmware and NeedsFirmwarePatch; model
//   (event 3); device program ID when errorIfNotCompliant; walk to application-less and soft
//   off-line (event 4); ReadBufferSizes (event 5); WriteImage (events 16 per record, 13/14/6 at
//   reset markers, 14 closing reset); RecalculateChecksums (7); unconfigured (8); SetChannelId
//   (9); SetPrioritySlots (10); ClearAddressTable (11); UpdateNvConfiguration (15); with the
//   verifyImage extension, VerifyImage (38, 41 per read, error 39); configured, clear status, reset
//   (12, 13, 14); CloseDriver when the download opened it (19); event 17.
// The file stage (event 1) also judges every line of the NXE file, so that a damaged image ends
// the download before any request reaches the device.
//
// Every device access is a request sent through the DriverLibrary given at construction, which
// must outlive the engine. Events go to the back-reference set with put_control, which the
// control holds only around DownloadDevice; with none set, events are dropped.
//
// The engine's definition is spread over one file per concern: settings, driver session,
// messaging, commands, image writer, firmware patch, NV configuration update, download.
//
// Single-threaded: every member runs on the host's thread and blocks until it is done.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/device_discovery.h"
#include "engine/download_event.h"
#include "engine/download_facts.h"
#include "engine/ostrane_result.h"
#include "engine/written_memory.h"
#include "files/nxe_record.h"
#include "platform/driver_library.h"

namespace ostrane {

class CoalescedRun;

// The image block size for a device that cannot tell its buffer sizes.
inline constexpr std::int32_t kDefaultBlockSize = 15;

// The device state a Query Status answer reports.
enum tDeviceState : std::int32_t {
  tDeviceState_noresponse = 1,
  tDeviceState_unconfigured = 2,
  tDeviceState_applicationless = 3,
  tDeviceState_configured = 4,
  tDeviceState_hardoffline = 5,
  tDeviceState_softoffline = 6,
  tDeviceState_bypassoffline = 7,
  tDeviceState_other = 8,
};

// Network-management and network-diagnostic message codes the engine sends.
namespace nm {
inline constexpr std::uint8_t kQueryStatus = 0x51;
inline constexpr std::uint8_t kClearStatus = 0x53;
inline constexpr std::uint8_t kUpdateDomain = 0x63;
inline constexpr std::uint8_t kUpdateAddress = 0x66;
inline constexpr std::uint8_t kQueryDomain = 0x6A;
inline constexpr std::uint8_t kUpdateNvConfig = 0x6B;
inline constexpr std::uint8_t kSetNodeMode = 0x6C;
inline constexpr std::uint8_t kReadMemory = 0x6D;
inline constexpr std::uint8_t kWriteMemory = 0x6E;
inline constexpr std::uint8_t kChecksumRecalculate = 0x6F;
}  // namespace nm

class cNetwork {
 public:
  explicit cNetwork(DriverLibrary& library);
  ~cNetwork();  // closes an open driver

  cNetwork(const cNetwork&) = delete;
  cNetwork& operator=(const cNetwork&) = delete;

  // --- Settings -------------------------------------------------------------------------------
  std::int32_t get_retries() const { return retries_; }
  void put_retries(std::int32_t v);  // clamped to 0..15
  std::int32_t get_repeatTimer() const { return repeatTimer_; }
  void put_repeatTimer(std::int32_t v);  // clamped to 0..15
  std::int32_t get_transmitTimer() const { return transmitTimer_; }
  void put_transmitTimer(std::int32_t v);  // clamped to 0..15
  std::int32_t get_NonGroupTimer() const { return NonGroupTimer_; }
  void put_NonGroupTimer(std::int32_t v) { NonGroupTimer_ = v; }
  const std::string& get_xifFile() const { return xifFile_; }
  void put_xifFile(const std::string& v) { xifFile_ = v; }
  const std::string& get_nxeFile() const { return nxeFile_; }
  void put_nxeFile(const std::string& v) { nxeFile_ = v; }
  const std::string& get_NeuronId() const { return NeuronId_; }
  // Stores the text, then parses it into neuronIdBytes; throws ControlFailure for a text longer
  // than 22 characters or holding a piece that is not hexadecimal (the text stays stored).
  void put_NeuronId(const std::string& v);
  const std::array<std::uint8_t, 11>& get_neuronIdBytes() const { return neuronIdBytes_; }
  const std::string& get_driverName() const { return driverName_; }
  void put_driverName(const std::string& v) { driverName_ = v; }
  bool get_errorIfNotCompliant() const { return errorIfNotCompliant_; }
  void put_errorIfNotCompliant(bool v) { errorIfNotCompliant_ = v; }
  const std::string& get_DomainId() const { return DomainId_; }
  void put_DomainId(const std::string& v) { DomainId_ = v; }
  const std::string& get_authKey() const { return authKey_; }
  void put_authKey(const std::string& v) { authKey_ = v; }
  std::int32_t get_nodeID() const { return nodeID_; }
  void put_nodeID(std::int32_t v) { nodeID_ = v; }
  std::int32_t get_subnetID() const { return subnetID_; }
  void put_subnetID(std::int32_t v) { subnetID_ = v; }
  std::int32_t get_localAddressType() const { return localAddressType_; }
  void put_localAddressType(std::int32_t v) { localAddressType_ = v; }
  std::int32_t get_firmwareForNoPatch() const { return firmwareForNoPatch_; }
  void put_firmwareForNoPatch(std::int32_t v) { firmwareForNoPatch_ = v; }
  const std::string& get_lastErrorString() const { return lastErrorString_; }
  bool get_driverOpened() const { return driverOpened_; }
  // Extension (docs/extensions.md): merge image records whose addresses follow each other into
  // Write Memory requests of up to the block size. Off: one record, split by the block size.
  bool get_coalesceWrites() const { return coalesceWrites_; }
  void put_coalesceWrites(bool v) { coalesceWrites_ = v; }
  // Extension (docs/extensions.md): once the configuration is written, read back every byte the
  // image wrote and compare it with what the run left there (VerifyImage).
  bool get_verifyImage() const { return verifyImage_; }
  void put_verifyImage(bool v) { verifyImage_ = v; }
  void put_control(DownloadEventTarget* control) { control_ = control; }

  void AddFirmwareForPatch(std::int32_t newFirmware);
  void RemoveFirmwareForPatch(std::int32_t newFirmware);
  void ClearFirmwaresForPatch();
  const std::vector<std::int32_t>& get_firmwaresForPatch() const { return firmwaresForPatch_; }
  bool NeedsFirmwarePatch(std::int32_t firmwareVersion) const;

  // --- Public methods -------------------------------------------------------------------------
  OstraneResult OpenDriver(bool bManual);
  OstraneResult CloseDriver();  // always OstraneResult_succeed
  OstraneResult ExtractXIFInformations(std::int16_t& modelNo, std::int16_t& FirmWareVersion,
                                       std::string& programID);
  OstraneResult ExtractNXEpid(std::string& programID);
  OstraneResult DownloadDevice();

  // Resets one alias entry; failed flag (true = failure). Nothing is sent when a field does not
  // fit its byte, Index lies outside 0..65535 or indexNV is below -1.
  bool UpdateAlias(std::int32_t Index, bool Priority, std::uint8_t direction,
                   std::uint8_t SelectorHigh, std::uint8_t SelectorLow, bool turnaround,
                   std::uint8_t ServiceNV, bool auth, std::uint8_t Addrindex, std::int16_t indexNV);

  // --- Extensions -----------------------------------------------------------------------------
  // Beyond the published surface (docs/extensions.md).

  // The dry run: every check of a download up to the image (the files when both paths are set,
  // status, firmware, chip model, the program ID when errorIfNotCompliant) and the buffer sizes,
  // with nothing written to the device and no event raised. Opens the driver when it is not open
  // and closes it again in that case. The result is the one a download would give at its first
  // failing check, 0 when all pass; get_lastDownloadFacts() holds what was read.
  OstraneResult InspectDevice();
  const DownloadFacts& get_lastDownloadFacts() const { return facts_; }
  // Why the last dry run ended with 18 (empty when it did not); lastErrorString stays the reason
  // of the last download or NV update that failed.
  const std::string& get_inspectionErrorString() const { return inspectionErrorString_; }
  // Discovery: Query ID by broadcast (unconfigured devices anywhere, then the configured devices
  // of the local node's domain, which a broadcast Respond to Query selects and a second one
  // clears again), or with servicePin the first service-pin messages to arrive; then each
  // device's status. Opens the driver when it is not open and closes it again in that case; no
  // event. The result is the driver opening's, or 18 when the library cannot broadcast or wait
  // (get_discoveryErrorString says why); finding nothing is a success.
  OstraneResult DiscoverDevices(const DiscoveryOptions& options);
  // Why the last discovery ended with 18 (empty when it did not).
  const std::string& get_discoveryErrorString() const { return discoveryErrorString_; }
  // What the last DiscoverDevices found, in Neuron ID order.
  const std::vector<DiscoveredDevice>& get_discoveredDevices() const { return discovered_; }
  const DiscoveryLimits& get_discoveryLimits() const { return discoveryLimits_; }
  DownloadFacts& facts() { return facts_; }
  // Requests the library did not deliver (a status other than 0), over the engine's life.
  std::uint64_t get_undeliveredRequests() const { return undeliveredRequests_; }

  // Asks the download to stop at its next check point, between two requests and never inside
  // one: before the device is changed (nothing changed), or between two writes of the image
  // (the device is left application-less, as a failed write leaves it). Once the image is
  // complete the short configuration stage runs to its end, since stopping there would leave a
  // device that holds the whole new image unable to run it. A download that stops raises event
  // 40 and gives OstraneResult_downloadcancelled. A cancel made while no download runs stops the
  // next one before it touches the device; DownloadDevice clears the request when it returns.
  //
  // Callable from any thread and from a signal handler: it only stores a lock-free flag.
  void CancelDownload() noexcept { cancelRequested_.store(true, std::memory_order_relaxed); }
  bool get_cancelRequested() const noexcept {
    return cancelRequested_.load(std::memory_order_relaxed);
  }
  // At a check point: raises event 40 and gives true when a cancel is pending.
  bool StopOnCancel();

  // --- Engine operations ----------------------------------------------------------------------
  // Not part of the control's surface (the host never sees the engine). They are public so that
  // the engine's tests can drive each step on its own. Failed flags are true on failure.

  // Driver session
  void InitDriverLibrary();

  // Messaging
  static tDeviceState DecodeNodeState(std::int32_t nodeState);
  static std::int32_t DecodeBufferSize(std::int32_t code);
  const std::array<std::uint8_t, 15>& get_lastStatus() const { return lastStatus_; }
  bool get_openedByHost() const { return openedByHost_; }

  // Commands
  tDeviceState QueryStatus();
  bool ClearStatus();
  // domainId and key are in/out: an empty key is replaced by the default key in the caller's
  // variable. Fails without sending for a domain or key that cannot be encoded.
  bool UpdateDomain(bool local, std::uint8_t domainIndex, std::string& domainId,
                    std::uint8_t subnet, std::uint8_t node, std::string& key);
  bool QueryDomain(bool local, std::uint8_t domainIndex, std::string& domainId,
                   std::uint8_t& subnet, std::uint8_t& node, std::string& key, bool& inUse);
  bool SetNodeMode(bool local, bool changeOfState, std::int32_t value);
  // With wholeAnswers, an answer that carries fewer or more bytes than asked for fails the read
  // instead of leaving the rest of destination as it was.
  bool ReadMemory(bool local, std::uint8_t addressMode, std::int32_t address, std::int16_t count,
                  std::span<std::uint8_t> destination, std::int16_t chunkSize,
                  bool wholeAnswers = false);
  std::uint8_t ReadModelNumber();  // 255 when the read fails
  std::string ReadProgramId();     // empty when the read fails
  bool WriteMemory(std::uint8_t addressMode, std::uint8_t form, std::int32_t address,
                   std::int32_t count, std::span<const std::uint8_t> source,
                   std::int16_t chunkSize);
  // Keeps where an image write failed and how (no answer, or the device's failure response).
  void NoteFailedWrite(std::int32_t address, std::int32_t length);
  bool RecalculateChecksums();
  bool ClearAddressTable(std::int16_t count);
  bool UpdateNvConfig(std::span<const std::uint8_t, 4> entry);

  // Image writer and firmware patch
  void ReadBufferSizes(std::int32_t& blockSize, std::int32_t& secondLimit, bool local,
                       bool& failed);
  void WriteImageBlock(std::int32_t address, std::int32_t count, const std::string& data,
                       std::int16_t blockSize, bool& failed);
  OstraneResult WriteImage(std::int32_t blockSize, bool needsPatch);
  // coalesceWrites: raises the record's event as WriteImageBlock does, adds its bytes to run
  // (sending what the run held first when the record does not follow it) and sends every whole
  // block the run then holds.
  void WriteCoalescedRecord(CoalescedRun& run, const NxeRecord& record, std::int16_t blockSize,
                            bool& failed);
  // Sends all the run holds, in requests of at most blockSize bytes; failed flag. An empty run
  // sends nothing.
  bool FlushRun(CoalescedRun& run, std::int16_t blockSize);
  // A reset marker of the image: clear status, application reset, wait for the device.
  void ResetAtMarker();
  // coalesceWrites, after a reset marker: the block size that fits both the buffers the device
  // had before the reset and those it has now (15 when they cannot be read).
  std::int16_t BlockSizeAfterReset(std::int16_t blockSize);
  static void HexChecksum(const std::string& text, std::int32_t& checksum);
  // Reads the ranges back and compares them, recording the outcome in the facts; event 41 after
  // each read whose bytes all match, event 39 at the first byte that differs or cannot be read.
  OstraneResult CompareWithDevice(const std::vector<WrittenMemory::Range>& ranges);
  static void PatchImageRecord(const NxeRecord& record, NxeRecord& patched);

  // NV configuration and alias update
  OstraneResult UpdateNvConfiguration();

  // Verification (verifyImage): reads the image's bytes back in absolute Read Memory requests of
  // at most the facts' answer limit and compares them with get_writtenMemory(); event 38, event
  // 41 after each read that matched, error event 39 and result 29 at the first byte that differs
  // or cannot be read. The facts
  // record the bytes compared and the first difference.
  OstraneResult VerifyImage();
  const WrittenMemory& get_writtenMemory() const { return written_; }
  // The image compared with the device's memory, writing nothing (the skip-current check with
  // verification, docs/extensions.md): the NXE file's bytes as a download leaves them, outside
  // the configuration area (which the download and later the network's tools rewrite) and the
  // bytes the device rewrites itself, read back as VerifyImage reads them. No event; the facts
  // record the bytes compared and the first difference. Succeeds when every byte matches, 29
  // when one differs or cannot be read; the results of the driver opening, of unset properties
  // and of files the download could not read otherwise (18 for a fault, with
  // get_inspectionErrorString). Opens the driver when it is not open, as InspectDevice does.
  OstraneResult CompareImage();

  // Small device operations of the download
  bool SetChannelId(std::int16_t channelId);
  bool SetPrioritySlots();
  std::int16_t ReadAddressTableSize();  // -1 when the read fails

  void RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                          const std::string& description);

 private:
  // Runs work with the driver open and no event raised: the dry run and discovery are silent,
  // since the driver opening's event is not one a host expects outside a download. Opens the
  // driver when it is not open and closes it again in that case; an opening that fails is the
  // result.
  OstraneResult WithDriverSilently(const std::function<OstraneResult()>& work);
  // Sends one request and judges it by its success response code (message code minus 0x40 for
  // network management, minus 0x20 for network diagnostics). Set Node Mode is judged by status
  // only. The response data lands in response (at most its size).
  // Discovery's collections and status queries; left() is the time left of the run's bound.
  std::int16_t QueryIds(std::uint32_t waitMs, std::size_t mostDevices,
                        const std::function<std::uint32_t()>& left);
  std::int16_t ListenForServicePins(std::uint32_t waitMs, std::size_t mostDevices);
  // Asks every discovered device for its status, many at once, until the bound runs out.
  void ReadDiscoveredStatuses(const std::function<std::uint32_t()>& left);
  void Announce(std::span<const std::uint8_t> data, std::size_t mostDevices);
  bool SendRequest(bool local, std::uint8_t messageCode, std::span<const std::uint8_t> request,
                   std::span<std::uint8_t> response);

  DriverLibrary& library_;
  DownloadEventTarget* control_ = nullptr;

  std::int32_t retries_ = 0;
  std::int32_t repeatTimer_ = 0;
  std::int32_t transmitTimer_ = 0;
  std::int32_t NonGroupTimer_ = 0;
  std::string xifFile_;
  std::string nxeFile_;
  std::string NeuronId_;
  std::array<std::uint8_t, 11> neuronIdBytes_{};
  std::string driverName_;
  bool errorIfNotCompliant_ = false;
  std::string DomainId_;
  std::string authKey_;
  std::int32_t nodeID_ = 0;
  std::int32_t subnetID_ = 0;
  std::int32_t localAddressType_ = OstraneLocalAddressType_keepunchanged;
  std::int32_t firmwareForNoPatch_ = 8;
  std::vector<std::int32_t> firmwaresForPatch_{122};
  std::string lastErrorString_;
  std::string inspectionErrorString_;
  std::string discoveryErrorString_;
  bool coalesceWrites_ = false;
  bool verifyImage_ = false;
  std::atomic<bool> cancelRequested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may set the cancel");

  bool libraryReady_ = false;
  bool driverOpened_ = false;
  bool openedByHost_ = false;
  std::array<std::uint8_t, 15> lastStatus_{};
  std::int32_t lastResponseLength_ = 0;  // the data bytes of the last answer SendRequest took
  std::int16_t lastRequestStatus_ = 0;   // the driver library's status of the last request
  std::uint8_t lastResponseCode_ = 0;    // its response code, when it was answered
  DownloadFacts facts_;
  std::vector<DiscoveredDevice> discovered_;
  DiscoveryLimits discoveryLimits_;
  std::uint64_t undeliveredRequests_ = 0;
  // The run's acknowledged writes, while verifyImage is on; writingImage_ marks the image stage.
  WrittenMemory written_;
  bool writingImage_ = false;
};

}  // namespace ostrane
