// LinkWatch: what the frames of a device's download say about the link, for the progress line:
// how many requests have gone out since the device last answered and for how long it has been
// silent, and how much channel time the download has taken.
//
// It is fed by the driver library's frame observer, on the thread that runs the download. Any
// frame received counts as an answer. The attempt count is that of the frames sent since the
// last one received, so it runs on across the transactions the procedure repeats while a device
// stays silent. Channel time is the channel's own clock: on the simulated channel a modelled
// clock that advances by the frames' time on the wire, elsewhere the host's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "apps/ostrane/output/progress_meter.h"

namespace ostrane::cli {

class LinkWatch {
 public:
  // clock: wall time in seconds, as the progress meter's.
  explicit LinkWatch(Clock clock) : clock_(std::move(clock)) {}

  // Called with every frame sent after one that went unanswered, and with the first answer
  // after such a frame.
  void SetListener(std::function<void(const LinkWatch&)> listener) {
    listener_ = std::move(listener);
  }

  // Starts a device's download: the counts start again.
  void Restart();
  void OnFrame(bool outgoing, std::chrono::microseconds channelTime);

  // Frames sent since the last answer: 0 after an answer, 1 while a request waits for its first,
  // 2 or more once it has been sent again.
  std::int64_t attempt() const { return sentSinceAnswer_; }
  // Wall time since the first unanswered frame went out; 0 when none waits.
  double secondsWaiting() const;
  // The channel time between the first and the last frame of the download.
  double channelSeconds() const;

 private:
  Clock clock_;
  std::function<void(const LinkWatch&)> listener_;
  std::int64_t sentSinceAnswer_ = 0;
  double waitingSince_ = 0;
  std::optional<std::chrono::microseconds> firstFrame_;
  std::chrono::microseconds lastFrame_{0};
};

}  // namespace ostrane::cli
