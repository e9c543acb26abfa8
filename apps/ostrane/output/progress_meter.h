// ProgressMeter: how far one device's download has come, from its events.
//
// Two stages are counted. The image: bytes are counted from the "Writing device's memory"
// events (code 16): each announces one record, whose data text has two hexadecimal digits per
// byte. The record of a write that then fails (error event 30 right after it) is taken back, so
// the count is what the device acknowledged, record by record. The rate runs from the first
// write event, so the time spent opening the driver and checking the device does not lower it.
// The read-back (--verify): from event 38 on, the count and the total are those the last
// "Verified device's memory" event (code 41) gives, and the rate runs from event 38.
//
// The share, the rate and the time left are those of the stage under way: the read-back's once
// it has begun. bytesWritten stays the image's count.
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

// The events that move a stage's count on (codes 16 and 41): a progress line shows the bar for
// them and the stage's words for the others.
bool AdvancesProgress(std::int32_t code);

class ProgressMeter {
 public:
  ProgressMeter(Clock clock, std::optional<std::int64_t> totalBytes);

  void OnEvent(std::int32_t code, const std::string& description);

  std::int64_t bytesWritten() const { return image_.done; }
  // The read-back has begun (event 38).
  bool verifying() const { return verifying_; }
  // The bytes of the stage under way: written, or read back and found equal.
  std::int64_t bytesDone() const { return Current().done; }
  std::optional<std::int64_t> totalBytes() const { return Current().total; }
  double elapsedSeconds() const;
  // Share of the stage's total done, 0 to 1; nothing without a total.
  std::optional<double> fraction() const;
  // Nothing until time has passed since the stage began.
  std::optional<double> bytesPerSecond() const;
  // Nothing without a total or a rate.
  std::optional<double> secondsLeft() const;

  // The data bytes a code-16 description announces; nothing for another text.
  static std::optional<std::int64_t> WriteEventBytes(const std::string& description);

  struct Verified {
    std::int64_t bytes = 0;
    std::int64_t total = 0;
  };
  // The bytes found equal so far and the total a code-41 description gives; nothing for another
  // text.
  static std::optional<Verified> VerifiedEventBytes(const std::string& description);

 private:
  struct Stage {
    std::optional<std::int64_t> total;
    std::optional<double> began;
    std::int64_t done = 0;
  };
  const Stage& Current() const { return verifying_ ? readBack_ : image_; }

  Clock clock_;
  double start_;
  Stage image_;
  Stage readBack_;
  bool verifying_ = false;
  std::int64_t lastRecordBytes_ = 0;
};

}  // namespace ostrane::cli
