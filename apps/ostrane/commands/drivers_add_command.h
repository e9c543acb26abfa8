// `ostrane drivers add NAME --ip852 --peer ADDR[:PORT] ... [--local ADDR:PORT]
//  [--secret-file FILE] [--pcap FILE] [--registry-root DIR] [--force]`: installs an IP-852 driver
// in the driver catalogue (docs/ip852.md).
// `ostrane drivers add NAME --usb TTY [--link u50|u61] [--registry-root DIR] [--force]`: installs
// a driver for a USB network interface on that tty (docs/usb.md); without --link the driver
// picks the link from the tty's name when it opens. The tty need not be plugged in.
//
// Writes the key directory HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/NAME below the
// registry root and its `definition` value, private to its owner (mode 0600). File names are
// written absolute, so the definition does not depend on where the tool ran. The definition is
// checked exactly as opening the driver will check it, the secret file's permissions included,
// before anything is written, and a --local address must be one of this machine's (the
// any-address and loopback ones are; the machine's list comes from the environment, so tests
// choose it). An existing driver is replaced only with --force. Prints the path of the definition
// on stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/ostrane/cli_environment.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ostrane::cli {

class DriversAddCommand {
 public:
  // drivers: the `drivers` command, which the `add` command goes under.
  DriversAddCommand(CLI::App& drivers, CliEnvironment& environment);

  bool Parsed() const;
  int Run();

 private:
  std::string DefinitionText() const;

  CliEnvironment& environment_;
  CLI::App* command_;
  CLI::Option* registryRootOption_;
  std::string name_;
  std::string UsbDefinitionText() const;
  void CheckUsb() const;
  void CheckLocalAddress(std::uint32_t address) const;

  bool ip852_ = false;
  std::string usb_;
  std::string link_;
  std::vector<std::string> peers_;
  std::string local_;
  std::string configServer_;
  std::string secretFile_;
  std::string pcap_;
  std::string registryRoot_;
  bool force_ = false;
};

}  // namespace ostrane::cli
