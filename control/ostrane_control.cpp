// OstraneControl: the property pass-throughs with their change notices, the methods that
// delegate to the engine, the back-reference around a download, resultString, sizing and the
// help texts. Persistence and the driver catalogue live in their own files.
#include "control/ostrane_control.h"

#include <array>
#include <string>
#include <string_view>

#include "control/persistence_keys.h"
#include "control/result_text.h"

namespace ostrane {

OstraneControl::OstraneControl(ControlHost& host, DriverLibrary& library, Registry& registry)
    : host_(host), registry_(registry), network_(library) {}

// The engine's end closes an open driver; the control adds nothing to it.
OstraneControl::~OstraneControl() = default;

// --- Properties ------------------------------------------------------------------------------
// Each write reaches the engine first: a write the engine refuses throws before the host hears
// of a change that did not happen.

std::string OstraneControl::get_driverName() const {
  return network_.get_driverName();
}
void OstraneControl::put_driverName(const std::string& v) {
  RefuseWhileDownloading("driverName");
  network_.put_driverName(v);
  host_.PropertyChanged(persistence_key::kDriverName);
}

std::int32_t OstraneControl::get_repeatTimer() const {
  return network_.get_repeatTimer();
}
void OstraneControl::put_repeatTimer(std::int32_t v) {
  RefuseWhileDownloading("repeatTimer");
  network_.put_repeatTimer(v);
  host_.PropertyChanged(persistence_key::kRepeatTimer);
}

std::int32_t OstraneControl::get_transmitTimer() const {
  return network_.get_transmitTimer();
}
void OstraneControl::put_transmitTimer(std::int32_t v) {
  RefuseWhileDownloading("transmitTimer");
  network_.put_transmitTimer(v);
  host_.PropertyChanged(persistence_key::kTransmitTimer);
}

std::int32_t OstraneControl::get_retries() const {
  return network_.get_retries();
}
void OstraneControl::put_retries(std::int32_t v) {
  RefuseWhileDownloading("retries");
  network_.put_retries(v);
  host_.PropertyChanged(persistence_key::kRetries);
}

std::int32_t OstraneControl::get_NonGroupTimer() const {
  return network_.get_NonGroupTimer();
}
void OstraneControl::put_NonGroupTimer(std::int32_t v) {
  RefuseWhileDownloading("NonGroupTimer");
  network_.put_NonGroupTimer(v);
  host_.PropertyChanged(persistence_key::kNonGroupTimer);
}

std::string OstraneControl::get_NeuronId() const {
  return network_.get_NeuronId();
}
void OstraneControl::put_NeuronId(const std::string& v) {
  RefuseWhileDownloading("NeuronId");
  network_.put_NeuronId(v);
  host_.PropertyChanged(persistence_key::kNeuronId);
}

std::string OstraneControl::get_xifFullPathName() const {
  return network_.get_xifFile();
}
void OstraneControl::put_xifFullPathName(const std::string& v) {
  RefuseWhileDownloading("xifFullPathName");
  network_.put_xifFile(v);
  host_.PropertyChanged(persistence_key::kXifFullPathName);
}

std::string OstraneControl::get_nxeFullPathName() const {
  return network_.get_nxeFile();
}
void OstraneControl::put_nxeFullPathName(const std::string& v) {
  RefuseWhileDownloading("nxeFullPathName");
  network_.put_nxeFile(v);
  host_.PropertyChanged(persistence_key::kNxeFullPathName);
}

bool OstraneControl::get_errorIfNotCompliant() const {
  return network_.get_errorIfNotCompliant();
}
void OstraneControl::put_errorIfNotCompliant(bool v) {
  RefuseWhileDownloading("errorIfNotCompliant");
  network_.put_errorIfNotCompliant(v);
  host_.PropertyChanged(persistence_key::kErrorIfNotCompliant);
}

std::string OstraneControl::get_DomainId() const {
  return network_.get_DomainId();
}
void OstraneControl::put_DomainId(const std::string& v) {
  RefuseWhileDownloading("DomainId");
  network_.put_DomainId(v);
  host_.PropertyChanged(persistence_key::kDomainId);
}

std::string OstraneControl::get_authKey() const {
  return network_.get_authKey();
}
void OstraneControl::put_authKey(const std::string& v) {
  RefuseWhileDownloading("authKey");
  network_.put_authKey(v);
  host_.PropertyChanged(persistence_key::kAuthKey);
}

std::int32_t OstraneControl::get_nodeID() const {
  return network_.get_nodeID();
}
void OstraneControl::put_nodeID(std::int32_t v) {
  RefuseWhileDownloading("nodeID");
  network_.put_nodeID(v);
  host_.PropertyChanged(persistence_key::kNodeId);
}

std::int32_t OstraneControl::get_subnetID() const {
  return network_.get_subnetID();
}
void OstraneControl::put_subnetID(std::int32_t v) {
  RefuseWhileDownloading("subnetID");
  network_.put_subnetID(v);
  host_.PropertyChanged(persistence_key::kSubnetId);
}

OstraneLocalAddressType OstraneControl::get_localAddressType() const {
  return static_cast<OstraneLocalAddressType>(network_.get_localAddressType());
}
void OstraneControl::put_localAddressType(OstraneLocalAddressType v) {
  RefuseWhileDownloading("localAddressType");
  network_.put_localAddressType(v);
  host_.PropertyChanged(persistence_key::kLocalAddressType);
}

std::int32_t OstraneControl::get_firmwareForNoPatch() const {
  return network_.get_firmwareForNoPatch();
}
void OstraneControl::put_firmwareForNoPatch(std::int32_t v) {
  RefuseWhileDownloading("firmwareForNoPatch");
  network_.put_firmwareForNoPatch(v);
  host_.PropertyChanged(persistence_key::kFirmwareForNoPatch);
}

bool OstraneControl::get_driverOpened() const {
  return network_.get_driverOpened();
}

// --- Extensions ------------------------------------------------------------------------------

bool OstraneControl::get_coalesceWrites() const {
  return network_.get_coalesceWrites();
}
void OstraneControl::put_coalesceWrites(bool v) {
  RefuseWhileDownloading("coalesceWrites");
  network_.put_coalesceWrites(v);
}

bool OstraneControl::get_verifyImage() const {
  return network_.get_verifyImage();
}
void OstraneControl::put_verifyImage(bool v) {
  RefuseWhileDownloading("verifyImage");
  network_.put_verifyImage(v);
}

// --- Methods ---------------------------------------------------------------------------------

OstraneResult OstraneControl::OpenDriver() {
  RefuseWhileDownloading("OpenDriver");
  return network_.OpenDriver(true);
}

OstraneResult OstraneControl::CloseDriver() {
  RefuseWhileDownloading("CloseDriver");
  return network_.CloseDriver();
}

OstraneResult OstraneControl::ExtractXIFInformations(std::int16_t& modelNo,
                                                     std::int16_t& FirmWareVersion,
                                                     std::string& programID) {
  return network_.ExtractXIFInformations(modelNo, FirmWareVersion, programID);
}

OstraneResult OstraneControl::ExtractNXEpid(std::string& programID) {
  return network_.ExtractNXEpid(programID);
}

OstraneResult OstraneControl::DownloadDevice() {
  RefuseWhileDownloading("DownloadDevice");
  network_.put_control(this);
  downloading_ = true;
  OstraneResult result = OstraneResult_succeed;
  try {
    result = network_.DownloadDevice();
  } catch (...) {
    // The engine must never be left pointing at a control that may be gone by its next event.
    network_.put_control(nullptr);
    downloading_ = false;
    throw;
  }
  network_.put_control(nullptr);
  downloading_ = false;
  return result;
}

bool OstraneControl::get_downloading() const {
  return downloading_;
}

// A host whose event handler calls back in (a GUI host pumping messages inside it, a script)
// would otherwise change or close what the running download works with.
void OstraneControl::RefuseWhileDownloading(std::string_view member) const {
  if (!downloading_) return;
  throw ControlBusy(std::string(member) + " is refused while DownloadDevice runs");
}

OstraneResult OstraneControl::InspectDevice() {
  RefuseWhileDownloading("InspectDevice");
  return network_.InspectDevice();
}

OstraneResult OstraneControl::CompareImage() {
  RefuseWhileDownloading("CompareImage");
  return network_.CompareImage();
}

const DownloadFacts& OstraneControl::get_lastDownloadFacts() const {
  return network_.get_lastDownloadFacts();
}

OstraneResult OstraneControl::DiscoverDevices(const DiscoveryOptions& options) {
  RefuseWhileDownloading("DiscoverDevices");
  return network_.DiscoverDevices(options);
}

const std::vector<DiscoveredDevice>& OstraneControl::get_discoveredDevices() const {
  return network_.get_discoveredDevices();
}

const DiscoveryLimits& OstraneControl::get_discoveryLimits() const {
  return network_.get_discoveryLimits();
}

void OstraneControl::CancelDownload() noexcept {
  network_.CancelDownload();
}

void OstraneControl::AddFirmwareForPatch(std::int32_t newFirmware) {
  RefuseWhileDownloading("AddFirmwareForPatch");
  network_.AddFirmwareForPatch(newFirmware);
}

void OstraneControl::RemoveFirmwareForPatch(std::int32_t newFirmware) {
  RefuseWhileDownloading("RemoveFirmwareForPatch");
  network_.RemoveFirmwareForPatch(newFirmware);
}

void OstraneControl::ClearFirmwaresForPatch() {
  RefuseWhileDownloading("ClearFirmwaresForPatch");
  network_.ClearFirmwaresForPatch();
}

std::string OstraneControl::get_resultString(OstraneResult iResult) const {
  if (iResult == OstraneResult_genericdownloaderror || iResult == OstraneResult_genericxiferror) {
    return network_.get_lastErrorString();
  }
  const auto text = FixedResultText(iResult);
  return text ? std::string(*text) : std::string();
}

std::string OstraneControl::get_extendedResultString(OstraneResult iResult) const {
  const auto text = ExtensionResultText(iResult);
  return text ? std::string(*text) : get_resultString(iResult);
}

std::string OstraneControl::get_inspectionErrorString() const {
  return network_.get_inspectionErrorString();
}

std::string OstraneControl::get_discoveryErrorString() const {
  return network_.get_discoveryErrorString();
}

void OstraneControl::RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                                        const std::string& description) {
  // The host's handler may change whatever the caller's text refers to.
  const std::string copy = description;  // NOLINT(performance-unnecessary-copy-initialization)
  try {
    host_.FireDownloadEvent(typeEvent, codeEvent, copy);
  } catch (...) {
    // A failing handler must not stop or alter the download that reports to it.
  }
}

// --- Sizing ----------------------------------------------------------------------------------

void OstraneControl::OnResize(std::int32_t width, std::int32_t height) {
  // Only a size that differs is set back, so that a host which answers SetExtent with another
  // resize notice ends after one round instead of recursing.
  if (width == kPictureWidth && height == kPictureHeight) return;
  host_.SetExtent(kPictureWidth, kPictureHeight);
}

// --- Help texts ------------------------------------------------------------------------------

std::string OstraneControl::HelpText(const std::string& member) {
  struct Entry {
    std::string_view member;
    std::string_view text;
  };
  static constexpr std::array kHelpTexts{
      Entry{"availableDriverCount", "Returns number of available drivers on the machine"},
      Entry{"availableDriverName",
            "Returns name of a driver with rank between 1 and availableDriverCount"},
      Entry{"repeatTimer", "Repeat timer (between 0 and 15 included)"},
      Entry{"transmitTimer", "Transmit timer  (between 0 and 15 included)"},
      Entry{"retries", "Number of retries (between 0 and 15 included)"},
      Entry{"NeuronId", "Neuron ID (hexa form) of device to be donwloaded"},
      Entry{"xifFullPathName", "Full path name of the xif file"},
      Entry{"nxeFullPathName", "Full path name of the NXE file (intel format only)"},
      Entry{"errorIfNotCompliant",
            "Flag if an error is raised if device and nxe to load have not the same programID"},
      Entry{"DomainId", "Domain ID for local interface (hexa form)"},
      Entry{"authKey", "Authentication key for local interfacee (hexa form)"},
      Entry{"nodeID", "Node ID for local interface"},
      Entry{"subnetID", "Subnet ID for local interface"},
      Entry{"resultString", "Returns a string for a OstraneResult value"},
      Entry{"firmwareForNoPatch", "Minimum version of firmware to not use patch"},
      Entry{"driverOpened", "Flag if driver is opened"},
      Entry{"OpenDriver", "Open driver (optional)"},
      Entry{"CloseDriver", "Close driver"},
      Entry{"ExtractNXEpid", "Extract program ID from nxe file"},
      Entry{"AddFirmwareForPatch",
            "Add a firmware version in the list of the to be patched firmwares"},
      Entry{"RemoveFirmwareForPatch",
            "Remove a firmware version in the list of the to be patched firmwares"},
      Entry{"ClearFirmwaresForPatch", "Clear the list of the to be patched firmwares"},
  };
  for (const Entry& entry : kHelpTexts) {
    if (entry.member == member) return std::string(entry.text);
  }
  return {};
}

}  // namespace ostrane
