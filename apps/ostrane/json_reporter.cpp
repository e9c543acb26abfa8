#include "apps/ostrane/json_reporter.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>

#include "apps/ostrane/json_line.h"

namespace ostrane::cli {

void JsonReporter::OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
                           const ProgressMeter& /*meter*/) {
  nlohmann::ordered_json event;
  if (deviceOnEvents_) event["device"] = neuronId_;
  event["type"] = type;
  event["code"] = code;
  event["description"] = description;
  WriteJsonLine(out_, event);
}

void JsonReporter::EndDevice(const DeviceOutcome& outcome) {
  if (!batch_) return;
  nlohmann::ordered_json device;
  device["device"] = outcome.neuronId;
  device["result"] = static_cast<std::int32_t>(outcome.result);
  device["message"] = outcome.message;
  device["bytesWritten"] = outcome.bytesWritten;
  device["seconds"] = std::round(outcome.seconds * 1000) / 1000;  // to the millisecond
  WriteJsonLine(out_, device);
}

void JsonReporter::EndRun(const RunOutcome& outcome) {
  nlohmann::ordered_json last;
  last["result"] = static_cast<std::int32_t>(outcome.result);
  last["message"] = outcome.message;
  WriteJsonLine(out_, last);
}

}  // namespace ostrane::cli
