// HostLink: the host's end of a USB network interface's serial link, as the usb channel drives
// it (driver/usb_interface.h): LDV frames in, bytes out, bytes in, LDV frames out, timers on a
// clock the caller owns. Implementations: UsbLink (MIP/U50) and U61Link (MIP/U61).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lon/channel.h"
#include "lon/clock.h"

namespace ostrane::lon {

class HostLink {
 public:
  virtual ~HostLink() = default;

  // An LDV frame (command, length, body) for the interface. A local command without data may go
  // in a shorter form where the link has one.
  virtual void QueueFrame(std::span<const std::uint8_t> ldvFrame) = 0;
  virtual void Receive(std::span<const std::uint8_t> bytes, Micros now) = 0;
  virtual void Poll(Micros now) = 0;
  // When Poll next has something to do; nothing when no timer runs.
  virtual std::optional<Micros> NextDeadline() const = 0;
  // Bytes to write, in order; empties the buffer.
  virtual Bytes TakeOutput() = 0;
  // The next LDV frame the interface sent up, in the library's form (command, length, body).
  virtual std::optional<Bytes> TakeFrame() = 0;
  // Nothing queued or in flight.
  virtual bool idle() const = 0;
  // Frames the link gave up on.
  virtual std::uint64_t failedItems() const = 0;
};

}  // namespace ostrane::lon
