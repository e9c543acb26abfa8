// TracingChannel: a channel that shows every frame it carries to an observer, then passes it on.
//
// The driver library puts one in front of the channel of a session when its options ask for a
// frame trace (the command line's -v and --log). The observer sees the frame bytes as they go out
// and as they come in, CRC included, before the session acts on them; it must not call back into
// the library. The inner channel must outlive the tracing one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "lon/channel.h"

namespace ostrane::driver {

// outgoing: true for a frame the host sends, false for one it receives. channelTime: the
// channel's clock as the frame passes (modelled time on the simulated channel).
using FrameObserver = std::function<void(bool outgoing, std::span<const std::uint8_t> frame,
                                         lon::Micros channelTime)>;

class TracingChannel final : public lon::Channel {
 public:
  TracingChannel(lon::Channel& inner, FrameObserver observer)
      : inner_(inner), observer_(std::move(observer)) {}

  void Send(std::span<const std::uint8_t> frame) override {
    observer_(true, frame, inner_.clock().Now());
    inner_.Send(frame);
  }
  std::optional<lon::Bytes> Receive(lon::Micros deadline) override {
    std::optional<lon::Bytes> frame = inner_.Receive(deadline);
    if (frame) observer_(false, *frame, inner_.clock().Now());
    return frame;
  }
  const lon::Clock& clock() const override { return inner_.clock(); }
  std::vector<std::string> DropNotes() const override { return inner_.DropNotes(); }

 private:
  lon::Channel& inner_;
  FrameObserver observer_;
};

}  // namespace ostrane::driver
