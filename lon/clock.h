// Clock: the time source of transaction timers, receive timers and the virtual channel.
//
// Injected everywhere time matters, so that tests and the simulated channel advance a
// ManualClock instead of sleeping. Times are microseconds since an arbitrary origin.
#pragma once

#include <chrono>

namespace ostrane::lon {

using Micros = std::chrono::microseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Micros Now() const = 0;
};

// The host's monotonic clock, for real channels.
class SteadyClock final : public Clock {
 public:
  Micros Now() const override {
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

// A clock that moves only when told to: tests and the virtual channel.
class ManualClock final : public Clock {
 public:
  Micros Now() const override { return now_; }
  void Advance(Micros d) { now_ += d; }
  // Moves to t; never backwards.
  void AdvanceTo(Micros t) {
    if (t > now_) now_ = t;
  }

 private:
  Micros now_{0};
};

}  // namespace ostrane::lon
