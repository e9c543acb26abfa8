// Channel: a LonTalk channel as the host's transport sees it: link-layer frames out and in.
//
// A frame is complete: the PPDU byte, the NPDU with its addresses and domain, the enclosed PDU
// and the two-byte CRC. Receive waits until a frame arrives or the channel's clock reaches the
// deadline. Implementations: the in-process virtual channel of simulated devices (sim/), whose
// clock is a ManualClock moved by the channel's timing model, and IP-852 (driver/), on the
// steady clock. Single-threaded: one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lon/clock.h"

namespace ostrane::lon {

using Bytes = std::vector<std::uint8_t>;

class Channel {
 public:
  virtual ~Channel() = default;

  virtual void Send(std::span<const std::uint8_t> frame) = 0;
  // The next frame received, or nothing once clock().Now() has reached deadline.
  virtual std::optional<Bytes> Receive(Micros deadline) = 0;
  virtual const Clock& clock() const = 0;
  // Lines that explain why frames were dropped on the way in, for a user's failure hints;
  // channels that drop nothing silently keep none.
  virtual std::vector<std::string> DropNotes() const { return {}; }
};

}  // namespace ostrane::lon
