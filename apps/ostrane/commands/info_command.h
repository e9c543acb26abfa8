// `ostrane info`: the dry run of a download, for one device or several.
//
// For each device the control's InspectDevice queries the status and reads what a download
// would check (state, firmware version, chip model, program ID, buffer sizes and the image block
// size a download would use); with --xif and --nxe it also makes every check a download makes
// before it touches the device (files agree, firmware, model, the program ID with
// --check-program-id). Nothing is written to a device and no event is raised.
//
// Options are those of `download` (they set the same properties); only a Neuron ID is required.
// Output: one block of text per device on stdout, or one JSON object per device with --json;
// causes of a failed check on stderr as under a download. The exit status is the result a
// download would give (for several devices, the first device's in list order that failed).
#pragma once

#include <memory>

#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/inputs/download_options.h"
#include "engine/download_facts.h"

namespace CLI {
class App;
}

namespace ostrane::cli {

class InfoCommand {
 public:
  InfoCommand(CLI::App& parent, CliEnvironment& environment);
  ~InfoCommand();

  bool Parsed() const;
  int Run();

 private:
  CliEnvironment& environment_;
  CLI::App* command_;
  std::unique_ptr<DownloadOptionParser> parser_;
};

// "configured", "application-less, soft off-line", ...; "state N" for a value without a name.
std::string NodeStateName(std::int32_t nodeState);

// A device a download left half-way: application-less, or soft off-line as the download takes
// it on its way. Its program ID may already be the new image's while it runs no application,
// so `info` and `discover` mark it with kIncompleteText.
bool IsIncomplete(std::int32_t nodeState);
inline constexpr const char* kIncompleteText = "incomplete: not running its application";

}  // namespace ostrane::cli
