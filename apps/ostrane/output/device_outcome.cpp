#include "apps/ostrane/output/device_outcome.h"

#include <exception>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/modelled_channel.h"
#include "apps/ostrane/output/commissioning_report.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/link_watch.h"
#include "apps/ostrane/output/run_log.h"
#include "apps/ostrane/output/utc_stamp.h"
#include "files/nxe_check.h"

namespace ostrane::cli {

namespace {

// The result names no line of the file; reading the file once more points at the first line
// that fails, the one the download stopped at.
std::string NameBadNxeLine(const std::string& message, const std::string& nxePath) {
  try {
    if (const long line = FirstBadNxeLine(nxePath); line != 0) {
      return message + " (" + nxePath + ":" + std::to_string(line) + ": not a valid record)";
    }
  } catch (const std::exception&) {
    // A file gone since the download leaves the message as the control gave it.
  }
  return message;
}

// A node state in which the device runs its application with its configuration.
bool Configured(std::int32_t nodeState) {
  return nodeState == 4 || nodeState == 0;
}

// What the device holds after the run: the new program once it succeeded, the old one while the
// image was not touched, and nothing known in between.
std::string ProgramIdAfter(OstraneResult result, const DownloadFacts& facts) {
  if (result == OstraneResult_succeed) return facts.nxeProgramId;
  return facts.imageStarted ? std::string() : facts.deviceProgramId;
}

}  // namespace

DeviceOutcome MakeDeviceOutcome(ControlSession& session, const DeviceRun& run, OstraneResult result,
                                const ProgressMeter& meter, const LinkWatch& watch) {
  OstraneControl& control = session.control();
  std::string message = control.get_extendedResultString(result);
  if (result == OstraneResult_errnxeformat) {
    message = NameBadNxeLine(message, control.get_nxeFullPathName());
  }
  const DownloadFacts facts = run.driverOpened ? control.get_lastDownloadFacts() : DownloadFacts{};
  DeviceOutcome outcome{run.neuronId,
                        result,
                        message,
                        meter.bytesWritten(),
                        session.requestsSent() - run.requestsBefore,
                        meter.elapsedSeconds(),
                        ExplainFailure(result, FailureContextOf(session))};
  if (RunsOnModelledClock(session.registry(), control.get_driverName())) {
    outcome.channelSeconds = watch.channelSeconds();
  }
  outcome.driverName = control.get_driverName();
  outcome.programIdBefore =
      facts.deviceProgramId.empty() ? run.programIdBefore : facts.deviceProgramId;
  outcome.programIdAfter = ProgramIdAfter(result, facts);
  if (outcome.programIdAfter.empty() && !facts.imageStarted) {
    outcome.programIdAfter = outcome.programIdBefore;
  }
  outcome.verified = result == OstraneResult_succeed && facts.verifyStarted;
  outcome.startUtc = run.startUtc;
  outcome.endUtc = UtcStamp();
  return outcome;
}

std::optional<DeviceOutcome> ReadBeforeLoading(ControlSession& session, DeviceRun& run,
                                               SkipCurrent skip) {
  OstraneControl& control = session.control();
  if (control.InspectDevice() != OstraneResult_succeed) return std::nullopt;
  const DownloadFacts facts = control.get_lastDownloadFacts();
  run.programIdBefore = facts.deviceProgramId;
  if (!skip.on || !facts.statusAnswered || !Configured(facts.nodeState) ||
      facts.nxeProgramId.empty() || facts.deviceProgramId != facts.nxeProgramId) {
    return std::nullopt;
  }
  DeviceOutcome outcome;
  outcome.message = "current: the device runs program ID " + facts.deviceProgramId;
  if (skip.compareMemory) {
    // A difference, or a byte that could not be read, leaves the device to the download.
    if (control.CompareImage() != OstraneResult_succeed) return std::nullopt;
    outcome.verified = true;
    outcome.message += " and holds the image (" +
                       std::to_string(control.get_lastDownloadFacts().verifiedBytes) +
                       " bytes compared)";
  }
  outcome.neuronId = run.neuronId;
  outcome.requests = session.requestsSent() - run.requestsBefore;
  outcome.driverName = control.get_driverName();
  outcome.programIdBefore = facts.deviceProgramId;
  outcome.programIdAfter = facts.deviceProgramId;
  outcome.startUtc = run.startUtc;
  outcome.endUtc = UtcStamp();
  outcome.current = true;
  return outcome;
}

std::string LogResultLine(const DeviceOutcome& outcome) {
  std::string line = TagPrefix(outcome.neuronId) + ReportStatus(outcome) + ", result " +
                     std::to_string(outcome.result);
  if (!outcome.message.empty()) line += ": " + outcome.message;
  return line;
}

std::string LogSummaryLine(const RunOutcome& outcome) {
  const RunCounts counts = CountOutcomes(outcome);
  const std::size_t devices = counts.succeeded + counts.failed + counts.notStarted;
  return "summary: " + std::to_string(devices) + (devices == 1 ? " device, " : " devices, ") +
         std::to_string(counts.succeeded - counts.current) + " done, " +
         std::to_string(counts.current) + " current, " + std::to_string(counts.failed) +
         " failed, " + std::to_string(counts.notStarted) + " not started";
}

}  // namespace ostrane::cli
