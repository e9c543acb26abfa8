// CliEnvironment: what a run of the tool gets from outside: its output streams, whether stderr
// is a terminal, the default registry root, a clock, and the factory of the platform services
// the control needs (the registry of installed drivers and the driver library), where the
// default settings document is, and the machine's network addresses.
//
// main() fills it with the process's streams, the real clock, and a DirectoryRegistry with the
// driver library on it; tests fill it with string streams, a fake clock and fakes.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>

#include "apps/ostrane/inputs/machine_addresses.h"
#include "apps/ostrane/output/progress_meter.h"
#include "platform/driver_library.h"
#include "platform/registry.h"

namespace ostrane::driver {
class SharedChannels;
}

namespace ostrane::cli {

struct ServiceOptions {
  std::string registryRoot;
  std::string pcapPath{};  // empty: no capture
  // When set, the driver library shows it every frame it sends and receives, with the channel's
  // clock at that moment.
  std::function<void(bool outgoing, std::span<const std::uint8_t> frame,
                     std::chrono::microseconds channelTime)>
      frameObserver{};
  // When set, the driver library shows it every message it exchanges with a Layer 5 interface
  // (usb, lonnet), described as one line with the keys blanked.
  std::function<void(bool outgoing, const std::string& description)> linkTrace{};
  // When set, the driver library opens an IP-852 driver on the channel it shares with every
  // other library given the same one (driver/shared_channels.h): a parallel batch's workers.
  std::shared_ptr<driver::SharedChannels> sharedChannels{};
};

// The library may refer to the registry: it is declared after it, so it goes first.
struct ControlServices {
  std::unique_ptr<Registry> registry;
  std::unique_ptr<DriverLibrary> library;
};

struct CliEnvironment {
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;
  int terminalColumns = 80;
  std::string defaultRegistryRoot;
  Clock clock;
  // May throw std::exception for services that cannot be made (the text is shown).
  std::function<ControlServices(const ServiceOptions&)> makeServices;
  // The terminal's width now (it changes when the window does); without it, terminalColumns.
  std::function<int()> currentColumns;
  // The settings document read when no --settings is given (user_config_folder.h); empty: none.
  std::string defaultSettingsPath{};
  // Asks a person at the terminal a yes-or-no question; true for yes. Empty when nobody can be
  // asked (stdin or stderr not a terminal): the command then goes on as told.
  std::function<bool(const std::string& question)> confirm{};
  // The machine's IPv4 addresses, for checking a local address to bind; empty: the machine's
  // own interfaces (MachineAddresses).
  MachineAddressSource machineAddresses{};
};

}  // namespace ostrane::cli
