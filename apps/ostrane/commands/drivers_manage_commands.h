// `ostrane drivers show NAME`, `ostrane drivers remove NAME`, `ostrane drivers test NAME`: the
// driver catalogue from the command line, beside `drivers add` (docs/cli.md).
//
//   show     the driver's definition as its file holds it, secrets masked (a setting whose name
//            holds "secret" or "key" shows "********", a file name of one is shown); a built-in
//            driver without a file shows its built-in definition
//   remove   deletes the driver's key directory and its definition; a built-in driver cannot be
//            removed (only a definition installed over it)
//   test     opens the driver through the driver library, as a download would, and reads the
//            network interface's own Neuron ID (read-only data, bytes 0 to 5); on failure the
//            cause the library gives is printed and the exit status is 3 (cannot open driver).
//            On an IP-852 driver it then proves the path: every peer is sent a Device
//            Configuration Request, which every member of a channel answers, and is reported as
//            answering (with the round trip) or not; a silent peer, one that answers with
//            another secret, or no peer at all is exit status 3 too
//
// A name not in the catalogue is a usage error (64), and so is a DeviceDrivers folder, a driver
// folder or a definition that is a symbolic link leading outside the registry root: nothing is
// read, written or deleted through it. A driver folder that is a link leading inside the root is
// removed as a link.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "apps/ostrane/cli_environment.h"
#include "driver/ip852_channel.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ostrane::cli {

// Throws UsageError when path, its links resolved, leaves the registry root (also for add).
void RefuseOutsideRoot(const std::string& root, const std::filesystem::path& path);

class DriversManageCommands {
 public:
  // How long drivers test waits for the peers' answers.
  static constexpr int kPeerWaitMs = 2000;

  // drivers: the `drivers` command, which these go under.
  DriversManageCommands(CLI::App& drivers, CliEnvironment& environment);

  bool Parsed() const;
  int Run();

 private:
  struct Command {
    CLI::App* app = nullptr;
    CLI::Option* registryRootOption = nullptr;
    std::string name;
    std::string registryRoot;
  };
  static void AddOptions(Command& command);
  std::string RootOf(const Command& command) const;

  int Show();
  // The members the driver learnt from a configuration server, as comment lines; none without.
  void PrintMembersLearnt(const std::filesystem::path& directory);
  int Remove();
  int Test();
  // One line per peer; why the path is not proven, or empty when every peer answered.
  std::string ReportPeers(const std::vector<driver::Ip852PeerAnswer>& answers);

  CliEnvironment& environment_;
  Command show_;
  Command remove_;
  Command test_;
};

}  // namespace ostrane::cli
