// The text forms shared by the plain and terminal reporters.
//
// Event line:   "[message] 16 Writing device's memory at [0xF00D] : 0102 ..."
//               (type name in brackets, code, description exactly as raised).
// Failure line: "ostrane: download of [0102030405AB] failed: result 12: Device does not ..."
//               for one device; for a batch "ostrane: 1 of 3 downloads failed, the first with
//               result 12: ..." or "ostrane: cannot open the driver: result 3: ...".
// Summary table of a batch: one row per device with its Neuron ID, result code, message,
// bytes written and time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/ostrane/output/download_reporter.h"

namespace ostrane::cli {

// "message", "warning", "error"; the number for a type outside these.
std::string EventTypeName(std::int32_t type);
std::string FormatEventLine(std::int32_t type, std::int32_t code, const std::string& description);
// Empty for a run that succeeded.
std::string FormatFailureLine(const RunOutcome& outcome);
// "ostrane: download of [0102030405AC] failed: result 12: ...", for one device of a batch.
std::string FormatDeviceFailureLine(const DeviceOutcome& device);
std::string FormatSummaryTable(const std::vector<DeviceOutcome>& devices);
// "1.50 s", "12.3 KiB", "4.1 KiB/s", "0:07".
std::string FormatSeconds(double seconds);
std::string FormatBytes(double bytes);
// The end of a device loaded, on a progress line: "done: 517 B in 0.24 s", then the time on the
// simulated channel when asked and known, then ", verified" when the image was read back.
std::string DoneText(const DeviceOutcome& outcome, bool withChannelTime);
std::string FormatDuration(double seconds);

}  // namespace ostrane::cli
