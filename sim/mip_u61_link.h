// MipU61Link: the interface's end of the MIP/U61 link, as the vendor's driver expects an
// interface to behave; the host's end (lon/u61_link.h) is a separate engine, and the two share
// only the byte codecs (lon/u61_link_codec.h).
//
// Downward frames: 7E 00, the length byte and the command as they are (the firmware does not
// expect them doubled), then the body with every 7E doubled. A 7E 00 inside a frame starts a
// new frame; a 7E before anything else breaks the frame (the reader waits for the next 7E 00); a
// frame not complete within frameTimeout of its start is dropped. Nothing is acknowledged.
// Upward frames: 7E 00 and every following byte doubled where it is 7E; sent at once.
//
// Single-threaded; a value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/u61_link_codec.h"

namespace ostrane::sim {

struct MipU61LinkCounters {
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t framesTaken = 0;
  std::uint64_t framesSent = 0;
  std::uint64_t frameErrors = 0;  // broken or started afresh
  std::uint64_t timeouts = 0;
};

class MipU61Link {
 public:
  explicit MipU61Link(lon::Micros frameTimeout = lon::kU61FrameTimeout)
      : frameTimeout_(frameTimeout) {}

  void Receive(std::span<const std::uint8_t> bytes, lon::Micros now);
  void Poll(lon::Micros now);
  std::optional<lon::Micros> NextDeadline() const;
  lon::Bytes TakeOutput();

  void SendMessage(std::span<const std::uint8_t> ldvFrame);
  // Downward frames as LDV frames (command, length, body); empty for one with a length byte of
  // 0 or one longer than the library's frames.
  std::optional<lon::Bytes> TakeMessage();

  const MipU61LinkCounters& counters() const { return counters_; }

 private:
  enum class State : std::uint8_t { kIdle, kStart, kLength, kBody, kFlag };

  void Byte(std::uint8_t byte, lon::Micros now);
  void Begin(lon::Micros now);
  void Data(std::uint8_t byte);

  lon::Micros frameTimeout_;
  lon::Bytes output_;
  State state_ = State::kIdle;
  lon::Micros startedAt_{0};
  lon::Bytes raw_;  // length byte(s), command, body
  std::size_t headerSize_ = 1;
  std::optional<std::size_t> length_;
  std::deque<lon::Bytes> taken_;
  MipU61LinkCounters counters_;
};

}  // namespace ostrane::sim
