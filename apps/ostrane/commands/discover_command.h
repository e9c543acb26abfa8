// `ostrane discover`: the devices on a driver's channel.
//
// Asks by broadcast Query ID (the control's DiscoverDevices), or with --service-pin listens for
// the first service-pin messages instead; then queries each device's status. --wait MS bounds
// each collection (default kDefaultWaitMs, or kDefaultServicePinWaitMs with --service-pin);
// --timeout MS bounds the whole run, status queries included (default: the collections' waits
// plus kDefaultStatusTimeMs), and --most-devices N the devices listed (default
// kDefaultMostDevices). A line on stderr says when either cut the run short.
// The options of `download` that choose the driver and the local interface (--driver,
// --registry-root, --settings, --domain, --subnet, --node, --retries, --transmit-timer, -v,
// --log, ...) apply as they do there; the others are accepted and have no effect.
//
// Output: one line per device (Neuron ID, program ID, state) under a heading on stdout, or one
// JSON object per device with --json. Exit status: 0 when a device was found, 1 when none was
// (a line on stderr says so), the driver opening's result when it fails, 18 when the channel
// cannot broadcast or listen, 64 for a bad command line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/inputs/download_options.h"

namespace CLI {
class App;
}

namespace ostrane {
class OstraneControl;
}

namespace ostrane::cli {

class ControlSession;

inline constexpr int kExitNothingFound = 1;

// Why a search that found nothing may have missed devices that are there.
std::vector<std::string> NothingFoundHints(ControlSession& session, bool servicePin);

class DiscoverCommand {
 public:
  static constexpr std::uint32_t kDefaultWaitMs = 2000;
  static constexpr std::size_t kDefaultMostDevices = 4096;

  DiscoverCommand(CLI::App& parent, CliEnvironment& environment);
  ~DiscoverCommand();

  bool Parsed() const;
  int Run();

 private:
  CliEnvironment& environment_;
  CLI::App* command_;
  std::unique_ptr<DownloadOptionParser> parser_;
  std::string wait_;
  std::string timeout_;
  std::string mostDevices_;
  bool servicePin_ = false;
};

}  // namespace ostrane::cli
