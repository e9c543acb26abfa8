// U61Link: the host's end of the MIP/U61 link (u61_link_codec.h), without any I/O. The
// interface's end is written separately (sim/mip_u61_link.h); the two share only the byte codecs.
//
// The link has no acknowledgements and no flow control: a frame is written as soon as it is
// queued, and is done once written. Reading: a frame starts with 7E 00 and ends when the length
// byte's count of bytes has come; a 7E 00 inside a frame starts it afresh, a 7E before anything
// but 7E or 00 breaks it (the reader waits for the next 7E 00), and a frame not complete within
// kU61FrameTimeout of its start is dropped. Bytes between frames are line noise. The length byte
// is read doubled or not: the interfaces double it (every byte after the frame start goes
// doubled upward), and a lone 7E length followed by a command is taken as it is. A length byte
// FF announces a two-byte length, high byte first, counting the command and the body; such a
// frame is longer than the library's frames and is dropped once read.
//
// Single-threaded. A value type with no resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "lon/host_link.h"
#include "lon/u61_link_codec.h"

namespace ostrane::lon {

struct U61LinkCounters {
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t framesSent = 0;
  std::uint64_t framesReceived = 0;
  std::uint64_t frameErrors = 0;    // broken or started afresh
  std::uint64_t timeouts = 0;       // not complete in time
  std::uint64_t droppedFrames = 0;  // complete, but no frame of the library's
};

class U61Link final : public HostLink {
 public:
  explicit U61Link(Micros frameTimeout = kU61FrameTimeout) : frameTimeout_(frameTimeout) {}

  void QueueFrame(std::span<const std::uint8_t> ldvFrame) override;
  void Receive(std::span<const std::uint8_t> bytes, Micros now) override;
  void Poll(Micros now) override;
  std::optional<Micros> NextDeadline() const override;
  Bytes TakeOutput() override;
  std::optional<Bytes> TakeFrame() override;
  bool idle() const override { return output_.empty(); }
  std::uint64_t failedItems() const override { return 0; }
  const U61LinkCounters& counters() const { return counters_; }

 private:
  enum class State : std::uint8_t { kIdle, kStart, kLength, kLengthFlag, kBody, kBodyFlag };

  void TakeByte(std::uint8_t byte, Micros now);
  void Begin(Micros now);
  void Broken();
  void Data(std::uint8_t byte);
  void Complete();

  Micros frameTimeout_;
  Bytes output_;
  State state_ = State::kIdle;
  Micros startedAt_{0};
  Bytes raw_;  // length byte(s), command, body, undoubled
  std::optional<std::size_t> length_;
  std::size_t headerSize_ = 1;
  std::deque<Bytes> frames_;
  U61LinkCounters counters_;
};

}  // namespace ostrane::lon
