#include "apps/ostrane/json_reporter.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "apps/ostrane/json_line.h"

namespace ostrane::cli {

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
  event["ms"] = static_cast<std::int64_t>(std::floor((clock_() - start_) * 1000));
  WriteJsonLine(out_, event);
}

void JsonReporter::EndDevice(const DeviceOutcome& outcome) {
  nlohmann::ordered_json device;
  device["device"] = outcome.neuronId;
  device["result"] = static_cast<std::int32_t>(outcome.result);
  device["message"] = outcome.message;
  device["bytesWritten"] = outcome.bytesWritten;
  device["requests"] = outcome.requests;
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
  WriteJsonLine(out_, last);
}

}  // namespace ostrane::cli
