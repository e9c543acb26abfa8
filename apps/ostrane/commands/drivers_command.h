// `ostrane drivers`: the LonWorks drivers installed on the machine, listed with read rights
// (driver_listing.h), so that a catalogue the user may read but not change shows its drivers
// too: one line per driver on stdout with its name, channel type and where it goes (peers, tty,
// network device), or with --names the names alone, or with --json {"drivers":["sim",...],
// "details":[{"name":..,"channel":..,"where":..},...]}. Of a catalogue that cannot be changed, a
// note on stderr says so ("readOnly":true with --json). --registry-root chooses the catalogue.
#pragma once

#include <string>

#include "apps/ostrane/cli_environment.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ostrane::cli {

class DriversCommand {
 public:
  DriversCommand(CLI::App& parent, CliEnvironment& environment);

  bool Parsed() const;
  int Run();

 private:
  CliEnvironment& environment_;
  CLI::App* command_;
  CLI::Option* registryRootOption_;
  std::string registryRoot_;
  bool json_ = false;
  bool names_ = false;
};

}  // namespace ostrane::cli
