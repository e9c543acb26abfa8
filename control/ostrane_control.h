// OstraneControl: the component a host places to load an application image into a LonWorks
// device. "Ostrane - Control to download a LonWorks device".
//
// Life cycle: construct with the host's services, the driver library and the registry that
// lists the installed drivers (all must outlive the control); then either InitNew() or
// Load(store); then any number of property reads and writes and method calls; Save(store)
// whenever the host saves; destruction releases the engine, which closes an open driver.
//
// Every property is a pass-through to the engine setting of the same name (xifFullPathName and
// nxeFullPathName map to the engine's xifFile and nxeFile). After each property write the host
// is told, under the property's persistence key, that the saved state changed. A write the
// engine refuses throws ControlFailure and gives no notice.
//
// DownloadEvent reaches the host only while DownloadDevice runs, synchronously, through
// ControlHost::FireDownloadEvent; a failure of the host's handler is swallowed.
//
// Single-threaded: everything runs on the host's thread, except CancelDownload.
//
// Re-entrance: while DownloadDevice runs (a DownloadEvent handler calling back in), every
// property write, InitNew, Load, OpenDriver, CloseDriver, DownloadDevice, InspectDevice,
// CompareImage, DiscoverDevices and the firmware list methods throw ControlBusy and change nothing;
// reads, resultString, the Extract methods, Save and CancelDownload stay allowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/c_network.h"
#include "engine/download_event.h"
#include "engine/ostrane_result.h"
#include "platform/control_host.h"
#include "platform/driver_library.h"
#include "platform/registry.h"

namespace ostrane {

class OstraneControl final : private DownloadEventTarget {
 public:
  OstraneControl(ControlHost& host, DriverLibrary& library, Registry& registry);
  ~OstraneControl();

  OstraneControl(const OstraneControl&) = delete;
  OstraneControl& operator=(const OstraneControl&) = delete;

  // --- Persistence ----------------------------------------------------------------------------
  void InitNew();                   // every default into the engine, no notice
  void Load(PropertyStore& store);  // throws ControlFailure, rows before the failing one applied
  void Save(PropertyStore& store);  // throws ControlFailure

  // --- Properties, in the order of the published interface -------------------------------------
  // The installed drivers, read afresh from the registry on every call (docs/driver-catalogue.md).
  // A missing catalogue key gives 0 and empty names; a listing the registry cannot give, or a
  // rank of INT32_MIN, throws ControlFailure.
  std::int32_t get_availableDriverCount();
  std::string get_availableDriverName(std::int32_t rank);  // rank from 1; empty outside the list
  std::string get_driverName() const;
  void put_driverName(const std::string& v);
  std::int32_t get_repeatTimer() const;
  void put_repeatTimer(std::int32_t v);
  std::int32_t get_transmitTimer() const;
  void put_transmitTimer(std::int32_t v);
  std::int32_t get_retries() const;
  void put_retries(std::int32_t v);
  std::int32_t get_NonGroupTimer() const;
  void put_NonGroupTimer(std::int32_t v);
  std::string get_NeuronId() const;
  void put_NeuronId(const std::string& v);
  std::string get_xifFullPathName() const;
  void put_xifFullPathName(const std::string& v);
  std::string get_nxeFullPathName() const;
  void put_nxeFullPathName(const std::string& v);
  bool get_errorIfNotCompliant() const;
  void put_errorIfNotCompliant(bool v);
  std::string get_DomainId() const;
  void put_DomainId(const std::string& v);
  std::string get_authKey() const;
  void put_authKey(const std::string& v);
  std::int32_t get_nodeID() const;
  void put_nodeID(std::int32_t v);
  std::int32_t get_subnetID() const;
  void put_subnetID(std::int32_t v);
  OstraneLocalAddressType get_localAddressType() const;
  void put_localAddressType(OstraneLocalAddressType v);

  // --- Methods ---------------------------------------------------------------------------------
  OstraneResult OpenDriver();
  OstraneResult CloseDriver();
  std::string get_resultString(OstraneResult iResult) const;
  OstraneResult ExtractXIFInformations(std::int16_t& modelNo, std::int16_t& FirmWareVersion,
                                       std::string& programID);
  OstraneResult ExtractNXEpid(std::string& programID);
  OstraneResult DownloadDevice();
  std::int32_t get_firmwareForNoPatch() const;
  void put_firmwareForNoPatch(std::int32_t v);
  void AddFirmwareForPatch(std::int32_t newFirmware);
  void RemoveFirmwareForPatch(std::int32_t newFirmware);
  void ClearFirmwaresForPatch();
  bool get_driverOpened() const;

  // --- Extensions (docs/extensions.md) ----------------------------------------------------------
  // Coalesced image writes, default off. Not saved with the other properties, so a write gives
  // the host no change notice.
  bool get_coalesceWrites() const;
  void put_coalesceWrites(bool v);
  // Reading the image back after the download (cNetwork::VerifyImage), default off; not saved
  // either, and a write gives no change notice.
  bool get_verifyImage() const;
  void put_verifyImage(bool v);
  // The dry run of a download (cNetwork::InspectDevice): reads only, raises no event.
  OstraneResult InspectDevice();
  // The image compared with the device's memory, writing nothing (cNetwork::CompareImage): no
  // event; the facts' verify fields tell the outcome.
  OstraneResult CompareImage();
  // What the last DownloadDevice or InspectDevice learnt of the files and the device.
  const DownloadFacts& get_lastDownloadFacts() const;
  // Why the last InspectDevice or DiscoverDevices ended with 18; resultString(18) stays the
  // reason of the last download or NV update that failed.
  std::string get_inspectionErrorString() const;
  std::string get_discoveryErrorString() const;
  // resultString for every code, the extensions' included: their codes (28 on) have their own
  // messages here, while resultString gives them the empty text.
  std::string get_extendedResultString(OstraneResult iResult) const;
  // The devices on the channel (cNetwork::DiscoverDevices): raises no event.
  OstraneResult DiscoverDevices(const DiscoveryOptions& options);
  const std::vector<DiscoveredDevice>& get_discoveredDevices() const;
  const DiscoveryLimits& get_discoveryLimits() const;
  // Stops a running download at its next check point (cNetwork::CancelDownload), with result
  // 28 and event 40. The one member that may be called from another thread than the host's, or
  // from a signal handler: it only stores a lock-free flag.
  void CancelDownload() noexcept;
  // True while DownloadDevice runs.
  bool get_downloading() const;

  // --- Sizing ----------------------------------------------------------------------------------
  // The host changed the control's size: any other size than the picture's is set back to it at
  // once through ControlHost::SetExtent (the picture's own size is left alone, so a host that
  // reports SetExtent as a new resize does not loop).
  void OnResize(std::int32_t width, std::int32_t height);
  static constexpr std::int32_t kPictureWidth = 65;
  static constexpr std::int32_t kPictureHeight = 33;

  // Help texts of the published interface, by member name; empty for members without one.
  static std::string HelpText(const std::string& member);

 private:
  void RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                          const std::string& description) override;
  void RefuseWhileDownloading(std::string_view member) const;  // throws ControlBusy

  // Lets the control's tests reach the engine, to show what it holds once a method returns.
  friend class OstraneControlTestAccess;

  ControlHost& host_;
  Registry& registry_;
  cNetwork network_;
  bool downloading_ = false;
};

}  // namespace ostrane
