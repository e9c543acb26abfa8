/*
 * Writes each reporter call as one JSON line. OnEvent stamps each event with the Neuron ID from
 * the last BeginDevice and the milliseconds since construction. EndDevice writes the device's
 * outcome, with its causes split into cause, state and next. EndRun writes the run's result, its
 * causes where they apply, and a summary of the counts.
 */
#include "apps/ostrane/output/json_reporter.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/json_line.h"

namespace ostrane::cli {

namespace {

// An empty part becomes JSON null, so a reader sees null instead of "".
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// For success SplitCauses returns empty parts, so all three keys are null.
void AddCauses(nlohmann::ordered_json& object, OstraneResult result,
               const std::vector<std::string>& causes) {
  const CauseParts parts = SplitCauses(result, causes);
  object["cause"] = TextOrNull(parts.cause);
  object["state"] = TextOrNull(parts.state);
  object["next"] = TextOrNull(parts.next);
}

}  // namespace

// start_ reads clock_ after clock_ has been moved in; this relies on clock_ being declared before
// start_.
JsonReporter::JsonReporter(std::ostream& out, Clock clock)
    : out_(out), clock_(std::move(clock)), start_(clock_()) {}

void JsonReporter::BeginDevice(const std::string& neuronId, const ProgressMeter& /*meter*/) {
  device_ = neuronId;
}

void JsonReporter::OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
                           const ProgressMeter& /*meter*/) {
  nlohmann::ordered_json event;
  event["type"] = type;
  event["code"] = code;
  event["description"] = description;
  event["device"] = device_;
  // Rounded down to whole milliseconds: 0.0419 s gives 41.
  event["ms"] = static_cast<std::int64_t>(std::floor((clock_() - start_) * 1000));
  WriteJsonLine(out_, event);
}

void JsonReporter::EndDevice(const DeviceOutcome& outcome) {
  nlohmann::ordered_json device;
  device["device"] = outcome.neuronId;
  device["result"] = static_cast<std::int32_t>(outcome.result);
  device["message"] = outcome.message;
  AddCauses(device, outcome.result, outcome.causes);
  // The key appears only when --skip-current left the device alone.
  if (outcome.current) device["current"] = true;
  device["bytesWritten"] = outcome.bytesWritten;
  device["requests"] = outcome.requests;
  // Rounded to the nearest millisecond: 0.81234 becomes 0.812.
  device["seconds"] = std::round(outcome.seconds * 1000) / 1000;  // to the millisecond
  if (outcome.channelSeconds) {
    device["channelSeconds"] = std::round(*outcome.channelSeconds * 1000) / 1000;
  }
  WriteJsonLine(out_, device);
}

void JsonReporter::EndRun(const RunOutcome& outcome) {
  nlohmann::ordered_json last;
  last["result"] = static_cast<std::int32_t>(outcome.result);
  last["message"] = outcome.message;
  // A batch's run line carries causes only when the driver failed to open; each device's causes
  // were on its own line.
  if (outcome.driverOpenFailed || !outcome.batch) AddCauses(last, outcome.result, outcome.causes);
  const RunCounts counts = CountOutcomes(outcome);
  nlohmann::ordered_json summary;
  // succeeded already includes the current devices, so current is not added again.
  summary["devices"] = counts.succeeded + counts.failed + counts.notStarted;
  summary["succeeded"] = counts.succeeded;
  summary["current"] = counts.current;
  summary["failed"] = counts.failed;
  // The list of Neuron IDs that never started, not a count.
  summary["notStarted"] = outcome.notStarted;
  if (!outcome.notStarted.empty()) summary["notStartedReason"] = outcome.notStartedReason;
  last["summary"] = summary;
  WriteJsonLine(out_, last);
}

}  // namespace ostrane::cli
