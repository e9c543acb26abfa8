// The driver session: preparing the driver library once, opening the network interface and
// readying the local node on it, and closing it again.
#include <array>
#include <cstdint>

#include "engine/c_network.h"

namespace ostrane {

namespace {

constexpr const char* kLdvDllName = "ldv_32.dll";
constexpr std::uint8_t kNonGroupTimerChannel = 1;
constexpr std::int32_t kLocalStateConfigured = 4;
constexpr std::int32_t kLocalModeOnline = 1;

// Messages that arrived before the open are stale. A source that never stops delivering must
// not hold the open forever: past this many the rest is left to whoever reads next.
constexpr int kMostDrainedMessages = 1024;

bool FitsByte(std::int32_t value) {
  return value >= 0 && value <= 255;
}

}  // namespace

void cNetwork::InitDriverLibrary() {
  if (libraryReady_) return;
  libraryReady_ = true;
  library_.VkSetLdvDllName(kLdvDllName);
  library_.VkInitMemoryInternal();
}

OstraneResult cNetwork::OpenDriver(bool bManual) {
  InitDriverLibrary();
  if (!bManual) {
    if (driverOpened_) return OstraneResult_succeed;
    RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_opendriver,
                       event_text::kOpenDriver);
  }
  CloseDriver();

  if (driverName_.empty()) return OstraneResult_drivernamenotset;
  if (library_.VkDrvOpen(driverName_) != kVkSuccess) return OstraneResult_cannotopendriver;

  // From here on every failure closes the library's driver again: driverOpened_ stays false,
  // and nothing else would ever close it.
  if (localAddressType_ == OstraneLocalAddressType_mustbeset) {
    if (!FitsByte(subnetID_) || !FitsByte(nodeID_) ||
        UpdateDomain(true, 0, DomainId_, static_cast<std::uint8_t>(subnetID_),
                     static_cast<std::uint8_t>(nodeID_), authKey_)) {
      library_.VkDrvClose();
      return OstraneResult_errsettinglocaladdress;
    }
  }
  if (!FitsByte(NonGroupTimer_) ||
      library_.VkMultiChannelSetNonGroupTimer(
          kNonGroupTimerChannel, static_cast<std::uint8_t>(NonGroupTimer_)) != kVkSuccess) {
    library_.VkDrvClose();
    return OstraneResult_errsettingnongrouptimer;
  }
  if (SetNodeMode(true, true, kLocalStateConfigured) ||
      SetNodeMode(true, false, kLocalModeOnline)) {
    library_.VkDrvClose();
    return OstraneResult_errchangelocalmode;
  }

  std::int32_t info1 = 0;
  std::uint8_t info2 = 0;
  std::int32_t info3 = 0;
  std::array<std::uint8_t, 256> scratch{};
  for (int drained = 0; drained < kMostDrainedMessages; ++drained) {
    if (library_.VkMsgReceive(info1, info2, info3, scratch) == kVkNoMessage) break;
  }

  driverOpened_ = true;
  openedByHost_ = bManual;
  return OstraneResult_succeed;
}

OstraneResult cNetwork::CloseDriver() {
  if (driverOpened_) {
    InitDriverLibrary();
    library_.VkDrvClose();
    driverOpened_ = false;
  }
  return OstraneResult_succeed;
}

OstraneResult cNetwork::WithDriverSilently(const std::function<OstraneResult()>& work) {
  struct Restore {
    DownloadEventTarget*& slot;
    DownloadEventTarget* const value;
    ~Restore() { slot = value; }
  } restore{control_, control_};
  control_ = nullptr;
  const bool wasOpen = driverOpened_;
  if (const OstraneResult r = OpenDriver(false); r != OstraneResult_succeed) return r;
  const OstraneResult result = work();
  if (!wasOpen) CloseDriver();
  return result;
}

}  // namespace ostrane
