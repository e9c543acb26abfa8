// ProgressMeter: how far one device's download has come, from its events.
//
// Bytes are counted from the "Writing device's memory" events (code 16): each announces one
// record, whose data text has two hexadecimal digits per byte. The record of a write that then
// fails (error event 30 right after it) is taken back, so the count is what the device
// acknowledged, record by record. The rate runs from the first write event, so the time spent
// opening the driver and checking the device does not lower it.
//
// Time comes from the clock given at construction (seconds on a monotonic scale); the meter
// starts when it is constructed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrane::cli {

using Clock = std::function<double()>;

class ProgressMeter {
 public:
  ProgressMeter(Clock clock, std::optional<std::int64_t> totalBytes);

  void OnEvent(std::int32_t code, const std::string& description);

  std::int64_t bytesWritten() const { return bytesWritten_; }
  std::optional<std::int64_t> totalBytes() const { return totalBytes_; }
  double elapsedSeconds() const;
  // Share of the total written, 0 to 1; nothing without a total.
  std::optional<double> fraction() const;
  // Nothing until time has passed since the first write.
  std::optional<double> bytesPerSecond() const;
  // Nothing without a total or a rate.
  std::optional<double> secondsLeft() const;

  // The data bytes a code-16 description announces; nothing for another text.
  static std::optional<std::int64_t> WriteEventBytes(const std::string& description);

 private:
  Clock clock_;
  std::optional<std::int64_t> totalBytes_;
  double start_;
  std::optional<double> firstWrite_;
  std::int64_t bytesWritten_ = 0;
  std::int64_t lastRecordBytes_ = 0;
};

}  // namespace ostrane::cli
