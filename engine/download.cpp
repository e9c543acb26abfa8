#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/c_network.h"
#include "files/nxe_check.h"
#include "files/nxe_reader.h"
#include "files/xif_reader.h"

namespace ostrane {
namespace {

// Raw node states of a Query Status answer (byte 11) that the walk to application-less acts on.
constexpr std::uint8_t kStateUnconfigured = 2;
constexpr std::uint8_t kStateConfigured = 4;
constexpr std::uint8_t kStateZero = 0;  // taken for configured
constexpr std::uint8_t kStateApplicationlessOffline = 11;
constexpr std::uint8_t kStateConfiguredOffline = 12;
constexpr std::size_t kNodeStateByte = 11;
constexpr std::size_t kFirmwareByte = 12;

// Set Node Mode values sent to the device.
constexpr std::int32_t kModeOffline = 0;
constexpr std::int32_t kModeReset = 2;
constexpr std::int32_t kStateToUnconfigured = 2;
constexpr std::int32_t kStateToApplicationless = 3;
constexpr std::int32_t kStateToConfigured = 4;

constexpr int kStatusAttempts = 3;
// A device that keeps reporting a state the walk acts on (4 -> 12 -> 11 takes two changes,
// 2 -> 4 -> 12 -> 11 three) is not answering the way the walk expects; give up after this many.
constexpr int kMaxStateChanges = 8;
constexpr std::int16_t kChannelId = 1;

// Configuration data (address mode 2) written by the download, and the read-only data (mode 1)
// byte that holds the address-table size.
constexpr std::uint8_t kConfigurationData = 2;
constexpr std::uint8_t kConfigurationWriteForm = 4;
constexpr std::int16_t kConfigurationChunk = 15;
constexpr std::int32_t kChannelIdOffset = 0;
constexpr std::int32_t kPriorityOffset = 15;
constexpr std::uint8_t kReadOnlyData = 1;
constexpr std::int32_t kAddressTableSizeOffset = 22;

// Events and results of the stages; Stop raises the error event and gives the stage's result.
OstraneResult Stop(cNetwork& net, tDownloadCodeEvent code, const char* text, OstraneResult r) {
  net.RaiseDownloadEvent(tDownloadTypeEven_error, code, text);
  return r;
}

void Message(cNetwork& net, tDownloadCodeEvent code, const std::string& text) {
  net.RaiseDownloadEvent(tDownloadTypeEvent_message, code, text);
}

struct Identification {
  std::int16_t modelNo = 0;
  std::int16_t firmwareVersion = 0;
  std::string xifProgramId;
  std::string nxeProgramId;
};

OstraneResult ReadFiles(cNetwork& net, Identification& id) {
  Message(net, tDownloadCodeEvent_readinginfo, event_text::kReadingInfo);
  if (ReadXifInformation(net.get_xifFile(), id.modelNo, id.firmwareVersion, id.xifProgramId)) {
    return Stop(net, tDownloadCodeEvent_err_extractxif, event_text::kErrExtractXif,
                OstraneResult_errorreadingXIFfile);
  }
  net.facts().xifModel = id.modelNo;
  net.facts().xifFirmware = id.firmwareVersion;
  net.facts().xifProgramId = id.xifProgramId;
  if (ReadNxeProgramId(net.get_nxeFile(), id.nxeProgramId)) {
    return Stop(net, tDownloadCodeEvent_err_extractnxe, event_text::kErrExtractNxe,
                OstraneResult_errorreadingNXEFile);
  }
  net.facts().nxeProgramId = id.nxeProgramId;
  if (id.nxeProgramId != id.xifProgramId) {
    return Stop(net, tDownloadCodeEvent_err_xifnxenotcompliant, event_text::kErrXifNxeNotCompliant,
                OstraneResult_pidxifnxedoesnotmatch);
  }
  // The image stage refuses a bad line only when it meets it, with part of the image already in
  // the device; judging every line now keeps a damaged file away from the device altogether.
  net.facts().nxeBadLine = FirstBadNxeLine(net.get_nxeFile());
  if (net.facts().nxeBadLine != 0) {
    return Stop(net, tDownloadCodeEvent_err_badnxe, event_text::kErrBadNxe,
                OstraneResult_errnxeformat);
  }
  return OstraneResult_succeed;
}

OstraneResult CheckDevice(cNetwork& net, const Identification& id, bool& needsPatch) {
  Message(net, tDownloadCodeEvent_getdevicestate, event_text::kGetDeviceState);
  bool answered = false;
  for (int attempt = 0; attempt < kStatusAttempts && !answered; ++attempt) {
    // A silent device costs the most time here: a cancel need not wait for all three queries.
    if (net.StopOnCancel()) return OstraneResult_downloadcancelled;
    answered = net.QueryStatus() != tDeviceState_noresponse;
  }
  if (!answered) {
    return Stop(net, tDownloadCodeEvent_err_deviceabsent, event_text::kErrDeviceAbsent,
                OstraneResult_deviceabsent);
  }
  DownloadFacts& facts = net.facts();
  facts.statusAnswered = true;
  facts.nodeState = net.get_lastStatus()[kNodeStateByte];
  facts.deviceFirmware = net.get_lastStatus()[kFirmwareByte];
  if (id.firmwareVersion != net.get_lastStatus()[kFirmwareByte]) {
    return Stop(net, tDownloadCodeEvent_err_badfirmware, event_text::kErrBadFirmware,
                OstraneResult_firmwaredoesnotmatch);
  }
  needsPatch = net.NeedsFirmwarePatch(id.firmwareVersion);

  if (net.StopOnCancel()) return OstraneResult_downloadcancelled;
  Message(net, tDownloadCodeEvent_getmodel, event_text::kGetModel);
  const std::uint64_t undelivered = net.get_undeliveredRequests();
  const std::uint8_t model = net.ReadModelNumber();
  facts.modelRead = true;
  facts.modelAnswered = net.get_undeliveredRequests() == undelivered;
  if (facts.modelAnswered) facts.deviceModel = model;
  if (model != id.modelNo) {
    return Stop(net, tDownloadCodeEvent_err_badmodel, event_text::kErrBadModel,
                OstraneResult_neuronchipmodeldoesnotmatch);
  }
  if (net.get_errorIfNotCompliant()) {
    if (net.StopOnCancel()) return OstraneResult_downloadcancelled;
    const std::string deviceProgramId = net.ReadProgramId();
    facts.deviceProgramId = deviceProgramId;
    if (deviceProgramId.empty()) {
      return Stop(net, tDownloadCodeEvent_err_readpid, event_text::kErrReadPid,
                  OstraneResult_errorreadingdeviceprogramid);
    }
    if (deviceProgramId != id.nxeProgramId) {
      return Stop(net, tDownloadCodeEvent_err_badprogramID, event_text::kErrBadProgramId,
                  OstraneResult_notcompliantPID);
    }
  }
  return OstraneResult_succeed;
}

// Walks the device to application-less and soft off-line, one state change at a time, judging
// each step by the state the device reports afterwards. States the walk does not know are left
// as they are.
OstraneResult TakeOutOfService(cNetwork& net) {
  Message(net, tDownloadCodeEvent_setappless, event_text::kSetAppless);
  for (int changes = 0;; ++changes) {
    const std::uint8_t state = net.get_lastStatus()[kNodeStateByte];
    if (state == kStateApplicationlessOffline) {
      return OstraneResult_succeed;
    }
    const bool handled = state == kStateConfigured || state == kStateZero ||
                         state == kStateUnconfigured || state == kStateConfiguredOffline;
    if (!handled) {
      return OstraneResult_succeed;
    }
    if (changes == kMaxStateChanges) {
      return Stop(net, tDownloadCodeEvent_err_state, event_text::kErrState,
                  OstraneResult_errsettingmode);
    }
    net.facts().serviceChanged = true;
    if (state == kStateUnconfigured) {
      net.SetNodeMode(false, true, kStateToConfigured);
    } else if (state == kStateConfiguredOffline) {
      net.SetNodeMode(false, true, kStateToApplicationless);
    } else {
      net.SetNodeMode(false, false, kModeOffline);
    }
    net.QueryStatus();
  }
}

OstraneResult LoadImage(cNetwork& net, bool needsPatch) {
  Message(net, tDownloadCodeEvent_getbuffersize, event_text::kGetBufferSize);
  std::int32_t blockSize = kDefaultBlockSize;
  std::int32_t secondLimit = kDefaultBlockSize;
  bool failed = false;
  net.ReadBufferSizes(blockSize, secondLimit, false, failed);
  if (failed) {
    net.RaiseDownloadEvent(tDownloadTypeEvent_warning, tDownloadCodeEvent_warn_buffersize,
                           event_text::kWarnBufferSize);
    blockSize = secondLimit = kDefaultBlockSize;
  }
  if (blockSize < 1 || secondLimit < 1) {
    net.RaiseDownloadEvent(tDownloadTypeEvent_warning, tDownloadCodeEvent_warn_buffersize,
                           event_text::kWarnBufferSize);
    blockSize = secondLimit = kDefaultBlockSize;
  }
  net.facts().bufferSizesRead = !failed;
  net.facts().blockSize = blockSize;
  net.facts().answerLimit = secondLimit;
  net.facts().imageStarted = true;
  return net.WriteImage(blockSize, needsPatch);
}

OstraneResult Reconfigure(cNetwork& net) {
  Message(net, tDownloadCodeEvent_updatechk, event_text::kUpdateChk);
  if (net.RecalculateChecksums()) {
    return Stop(net, tDownloadCodeEvent_err_chk, event_text::kErrChk,
                OstraneResult_errupdatechecksup);
  }
  Message(net, tDownloadCodeEvent_setuncfg, event_text::kSetUncfg);
  if (net.SetNodeMode(false, true, kStateToUnconfigured)) {
    return Stop(net, tDownloadCodeEvent_err_state, event_text::kErrState,
                OstraneResult_errsettingmode);
  }
  Message(net, tDownloadCodeEvent_setchannelid, event_text::kSetChannelId);
  if (net.SetChannelId(kChannelId)) {
    return Stop(net, tDownloadCodeEvent_err_channel, event_text::kErrChannel,
                OstraneResult_errsettingchannelid);
  }
  Message(net, tDownloadCodeEvent_setpriority, event_text::kSetPriority);
  if (net.SetPrioritySlots()) {
    return Stop(net, tDownloadCodeEvent_err_priority, event_text::kErrPriority,
                OstraneResult_errsettingpriority);
  }
  Message(net, tDownloadCodeEvent_clearaddr, event_text::kClearAddr);
  // A table whose size cannot be read is left as it is; the download goes on.
  if (const std::int16_t entries = net.ReadAddressTableSize();
      entries >= 0 && net.ClearAddressTable(entries)) {
    return Stop(net, tDownloadCodeEvent_err_clearaddr, event_text::kErrClearAddr,
                OstraneResult_errclearaddresstable);
  }
  if (const OstraneResult r = net.UpdateNvConfiguration(); r != OstraneResult_succeed) {
    return r;
  }
  // Read back while the device is still unconfigured: its application does not run and change
  // memory under the reads, and an image found damaged is never started.
  if (net.get_verifyImage()) {
    if (const OstraneResult r = net.VerifyImage(); r != OstraneResult_succeed) return r;
  }

  Message(net, tDownloadCodeEvent_settingcnfg, event_text::kSettingCnfg);
  if (net.SetNodeMode(false, true, kStateToConfigured)) {
    return Stop(net, tDownloadCodeEvent_err_state, event_text::kErrState,
                OstraneResult_errsettingmode);
  }
  Message(net, tDownloadCodeEvent_clearstatus, event_text::kClearStatus);
  net.ClearStatus();
  Message(net, tDownloadCodeEvent_reset, event_text::kReset);
  net.SetNodeMode(false, false, kModeReset);
  return OstraneResult_succeed;
}

// The stages after the driver is open, in order; the first that fails ends the run. complete
// is set once the last one has run through.
OstraneResult RunStages(cNetwork& net, bool& complete) {
  Identification id;
  bool needsPatch = false;
  OstraneResult r = ReadFiles(net, id);
  if (r == OstraneResult_succeed) {
    r = CheckDevice(net, id, needsPatch);
  }
  // The last moment the device is as it was. The walk out of service is not cut short: it
  // takes a few requests and a device stopped half-way is in no state a host can name.
  if (r == OstraneResult_succeed && net.StopOnCancel()) {
    r = OstraneResult_downloadcancelled;
  }
  if (r == OstraneResult_succeed) {
    r = TakeOutOfService(net);
  }
  if (r == OstraneResult_succeed) {
    r = LoadImage(net, needsPatch);
  }
  if (r == OstraneResult_succeed) {
    r = Reconfigure(net);
  }
  complete = r == OstraneResult_succeed;
  return r;
}

}  // namespace

bool cNetwork::StopOnCancel() {
  if (!get_cancelRequested()) return false;
  RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_cancelled,
                     event_text::kErrCancelled);
  return true;
}

OstraneResult cNetwork::DownloadDevice() {
  // Whatever way the download ends, a cancel made for it does not outlive it.
  struct ClearCancel {
    std::atomic<bool>& flag;
    ~ClearCancel() { flag.store(false, std::memory_order_relaxed); }
  } clearCancel{cancelRequested_};
  InitDriverLibrary();
  facts_ = DownloadFacts{};
  written_.Start(verifyImage_);
  if (NeuronId_.empty()) {
    return OstraneResult_neuronIDnotset;
  }
  if (xifFile_.empty()) {
    return OstraneResult_XIFfilenotset;
  }
  if (nxeFile_.empty()) {
    return OstraneResult_NXEfilenotset;
  }

  Message(*this, tDownloadCodeEvent_downloadstart,
          event_text::kDownloadStartBegin + NeuronId_ + event_text::kDownloadStartEnd);
  if (const OstraneResult r = OpenDriver(false); r != OstraneResult_succeed) {
    return r;
  }

  try {
    bool complete = false;
    const OstraneResult result = RunStages(*this, complete);
    if (!openedByHost_) {
      Message(*this, tDownloadCodeEvent_closedriver, event_text::kCloseDriver);
      CloseDriver();
    }
    if (complete) {
      Message(*this, tDownloadCodeEvent_downloadend,
              event_text::kDownloadEndBegin + NeuronId_ + event_text::kDownloadEndEnd);
    }
    return result;
  } catch (const std::exception& fault) {
    lastErrorString_ = fault.what();
  } catch (...) {
    lastErrorString_ = "Unexpected error during the download.";
  }
  // The fault ends the run quietly: no further event, only the driver the download opened is
  // closed again.
  if (!openedByHost_) {
    try {
      CloseDriver();
    } catch (...) {
    }
  }
  return OstraneResult_genericdownloaderror;
}

bool cNetwork::SetChannelId(std::int16_t channelId) {
  // The two bytes hold the ID high byte first; a negative ID has no such form.
  if (channelId < 0) {
    return true;
  }
  const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(channelId / 256),
                                          static_cast<std::uint8_t>(channelId % 256)};
  return WriteMemory(kConfigurationData, kConfigurationWriteForm, kChannelIdOffset, 2, bytes,
                     kConfigurationChunk);
}

bool cNetwork::SetPrioritySlots() {
  constexpr std::array<std::uint8_t, 2> kPriority{0, 4};
  return WriteMemory(kConfigurationData, kConfigurationWriteForm, kPriorityOffset, 2, kPriority,
                     kConfigurationChunk);
}

std::int16_t cNetwork::ReadAddressTableSize() {
  std::array<std::uint8_t, 1> size{};
  if (ReadMemory(false, kReadOnlyData, kAddressTableSizeOffset, 1, size, kConfigurationChunk)) {
    return -1;
  }
  return static_cast<std::int16_t>(size[0] / 16);
}

}  // namespace ostrane
