#include "apps/ostrane/output/text_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace ostrane::cli {

namespace {

std::string ResultText(OstraneResult result, const std::string& message) {
  std::string text = "result " + std::to_string(result);
  if (!message.empty()) text += ": " + message;
  return text;
}

std::string Fixed(double value, int decimals) {
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
  return buffer.data();
}

std::string PadRight(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

}  // namespace

std::string EventTypeName(std::int32_t type) {
  switch (type) {
    case 0:
      return "message";
    case 1:
      return "warning";
    case 2:
      return "error";
    default:
      return std::to_string(type);
  }
}

std::string FormatEventLine(std::int32_t type, std::int32_t code, const std::string& description) {
  return "[" + EventTypeName(type) + "] " + std::to_string(code) + " " + description;
}

std::string FormatFailureLine(const RunOutcome& outcome) {
  if (outcome.result == OstraneResult_succeed) return {};
  if (outcome.driverOpenFailed) {
    return "ostrane: cannot open the driver: " + ResultText(outcome.result, outcome.message);
  }
  if (!outcome.batch) {
    const std::string id = outcome.devices.empty() ? std::string() : outcome.devices[0].neuronId;
    return FormatDeviceFailureLine({id, outcome.result, outcome.message, 0, 0, 0, {}});
  }
  const auto failed = std::count_if(outcome.devices.begin(), outcome.devices.end(),
                                    [](const DeviceOutcome& d) { return d.result != 0; });
  return "ostrane: " + std::to_string(failed) + " of " + std::to_string(outcome.devices.size()) +
         " downloads failed, the first with " + ResultText(outcome.result, outcome.message);
}

std::string FormatDeviceFailureLine(const DeviceOutcome& device) {
  return "ostrane: download of [" + device.neuronId +
         "] failed: " + ResultText(device.result, device.message);
}

RunCounts CountOutcomes(const RunOutcome& outcome) {
  RunCounts counts;
  for (const DeviceOutcome& device : outcome.devices) {
    ++(device.result == OstraneResult_succeed ? counts.succeeded : counts.failed);
    if (device.current) ++counts.current;
  }
  counts.notStarted = outcome.notStarted.size();
  return counts;
}

std::string FormatSummaryTable(const std::vector<DeviceOutcome>& devices) {
  const std::array<std::string, 5> header = {"Neuron ID", "Result", "Message", "Bytes", "Time"};
  std::vector<std::array<std::string, 5>> rows;
  for (const DeviceOutcome& d : devices) {
    rows.push_back({d.neuronId, std::to_string(d.result),
                    d.current       ? "current"
                    : d.result == 0 ? "ok"
                                    : d.message,
                    std::to_string(d.bytesWritten), FormatSeconds(d.seconds)});
  }
  std::array<std::size_t, 5> width{};
  for (std::size_t c = 0; c < width.size(); ++c) {
    width[c] = header[c].size();
    for (const auto& row : rows) width[c] = std::max(width[c], row[c].size());
  }
  const auto line = [&](const std::array<std::string, 5>& cells) {
    // Numbers are right-aligned; the message column is last but one, so only the time follows.
    return PadRight(cells[0], width[0]) + "  " + PadLeft(cells[1], width[1]) + "  " +
           PadRight(cells[2], width[2]) + "  " + PadLeft(cells[3], width[3]) + "  " +
           PadLeft(cells[4], width[4]) + "\n";
  };
  std::string table = line(header);
  for (const auto& row : rows) table += line(row);
  return table;
}

std::string FormatSeconds(double seconds) {
  return Fixed(seconds, 2) + " s";
}

std::string FormatBytes(double bytes) {
  if (bytes < 1024) return Fixed(bytes, 0) + " B";
  if (bytes < 1024 * 1024) return Fixed(bytes / 1024, 1) + " KiB";
  return Fixed(bytes / (1024 * 1024), 1) + " MiB";
}

std::string FormatDuration(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  const long long minutes = whole / 60;
  const long long rest = whole % 60;
  return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

std::string DoneText(const DeviceOutcome& outcome, bool withChannelTime) {
  std::string text = "done: " + FormatBytes(static_cast<double>(outcome.bytesWritten)) + " in " +
                     FormatSeconds(outcome.seconds);
  if (withChannelTime && outcome.channelSeconds) {
    text += " (" + FormatSeconds(*outcome.channelSeconds) + " on the simulated channel)";
  }
  if (outcome.verified) text += ", verified";
  return text;
}

}  // namespace ostrane::cli
