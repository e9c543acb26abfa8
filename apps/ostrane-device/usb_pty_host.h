// UsbPtyHost: the simulated devices of a definition file behind an emulated USB network
// interface on a pseudo-terminal, as `ostrane-device --usb-pty` runs them (docs/usb.md).
//
// The devices sit on an in-process virtual channel; the emulated interface (sim/mip_pty.h) runs
// the host's transactions on it. A usb driver with `device = slavePath()` reaches it from any
// process. Summary gives the link's and the interface's counters and each device's.
//
// Life cycle: Create, Serve until the stop test says so, then DumpMemory and Summary.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "apps/ostrane-device/device_options.h"
#include "sim/device_definition.h"
#include "sim/mip_pty.h"

namespace ostrane::device {

class UsbPtyHost {
 public:
  static std::unique_ptr<UsbPtyHost> Create(const DeviceOptions& options, std::string& error);

  const std::string& slavePath() const { return pty_->slavePath(); }
  void Serve(const std::function<bool()>& stopRequested) { pty_->Serve(stopRequested); }
  void ClearFaults();
  bool DumpMemory(const std::string& path, std::string& error);
  void Summary(std::ostream& out);

 private:
  UsbPtyHost(std::unique_ptr<sim::MipPty> pty, std::vector<sim::DeviceDefinition> definitions);

  std::unique_ptr<sim::MipPty> pty_;
  std::vector<sim::DeviceDefinition> definitions_;
};

}  // namespace ostrane::device
