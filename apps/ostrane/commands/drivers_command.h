// `ostrane drivers`: the LonWorks drivers installed on the machine, as the control lists them
// (availableDriverCount, then availableDriverName for ranks 1 to the count): one name per line
// on stdout, or with --json {"drivers":["sim",...]}. --registry-root chooses the catalogue.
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
};

}  // namespace ostrane::cli
