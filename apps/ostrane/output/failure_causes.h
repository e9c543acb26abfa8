// Why a run failed and what to do, in the lines the tool prints under its result line.
//
// The result codes are few and their texts fixed ("Cannot open driver." for six different
// causes); these lines add what the run learnt: the driver library's reason, the file and the
// system's reason, both program IDs, the firmware and chip model expected and found, a checklist
// for a device that does not answer, and, once the device has been changed, the state it is left
// in and the next step (docs/failed-downloads.md).
#pragma once

#include <string>
#include <vector>

#include "engine/download_facts.h"
#include "engine/ostrane_result.h"

namespace ostrane::cli {

struct FailureContext {
  std::string driverName;
  std::string driverReason;  // the library's reason of its last failure; may be empty
  std::string xifPath;
  std::string nxePath;
  DownloadFacts facts;
  bool dryRun = false;  // nothing was written: no state or next-step lines
  // The channel's notes on what it dropped (stale timestamps, wrong digests); may be empty.
  std::vector<std::string> channelNotes;
  // The transport settings of the run, for how long a silent device was waited for; -1: unknown.
  std::int32_t retries = -1;
  std::int32_t transmitTimer = -1;
};

// The lines, without indentation; none for success.
std::vector<std::string> ExplainFailure(OstraneResult result, const FailureContext& context);

// The lines of ExplainFailure for result sorted by what they tell: the cause (joined by "; "),
// the state the device is left in, the next step (without its "next: "). A failure whose lines
// name no state left the device untouched, and its next step is mending the cause; all three are
// empty for success.
struct CauseParts {
  std::string cause;
  std::string state;
  std::string next;
};
CauseParts SplitCauses(OstraneResult result, const std::vector<std::string>& lines);

class ControlSession;
// The context of the session's control after its last run.
FailureContext FailureContextOf(ControlSession& session);

// The checklist for a device that does not answer, after the channel's notes on what it dropped.
// The secret is named as a cause only when nothing else explains the drops.
std::vector<std::string> SilentDeviceChecklist(const std::string& driverName,
                                               const std::vector<std::string>& channelNotes = {});

// "not a file the system can open: PATH: No such file or directory", or empty when the file
// opens and reads.
std::string FileOpenProblem(const std::string& path);

}  // namespace ostrane::cli
