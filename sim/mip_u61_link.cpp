/*
 * Implements the interface's side of the link as a byte-driven state machine. Receive feeds each
 * byte to Byte, which looks for the flag and start pair, passes the length byte(s) and command
 * through, undoubles flags in the body, and gives every data byte to Data. Data collects bytes in
 * raw_ until the declared length is in, then queues the frame for TakeMessage. A frame whose start
 * is older than frameTimeout_ is dropped by Poll or by the check at the top of Byte. SendMessage
 * encodes frames into output_, which TakeOutput hands over and empties.
 */
#include "sim/mip_u61_link.h"

#include <utility>

#include "lon/usb_link_constants.h"

namespace ostrane::sim {

void MipU61Link::SendMessage(std::span<const std::uint8_t> ldvFrame) {
  const lon::Bytes frame = lon::EncodeU61Frame(ldvFrame, lon::U61Stuffing::kAll);
  output_.insert(output_.end(), frame.begin(), frame.end());
  ++counters_.framesSent;
}

lon::Bytes MipU61Link::TakeOutput() {
  counters_.bytesOut += output_.size();
  return std::exchange(output_, {});
}

std::optional<lon::Bytes> MipU61Link::TakeMessage() {
  if (taken_.empty()) return {};
  lon::Bytes frame = std::move(taken_.front());
  taken_.pop_front();
  return frame;
}

std::optional<lon::Micros> MipU61Link::NextDeadline() const {
  // Idle and start states hold no frame, so nothing can time out and there is no deadline.
  if (state_ == State::kIdle || state_ == State::kStart) return {};
  return startedAt_ + frameTimeout_;
}

void MipU61Link::Poll(lon::Micros now) {
  if (state_ != State::kIdle && state_ != State::kStart && now - startedAt_ >= frameTimeout_) {
    ++counters_.timeouts;
    state_ = State::kIdle;
  }
}

void MipU61Link::Receive(std::span<const std::uint8_t> bytes, lon::Micros now) {
  counters_.bytesIn += bytes.size();
  for (std::uint8_t b : bytes) Byte(b, now);
}

void MipU61Link::Begin(lon::Micros now) {
  state_ = State::kLength;
  startedAt_ = now;
  raw_.clear();
  length_.reset();
  headerSize_ = 1;
}

void MipU61Link::Byte(std::uint8_t byte, lon::Micros now) {
  // Checked before each byte, so a byte arriving after the timeout is read from idle instead of
  // extending a stale frame.
  Poll(now);
  switch (state_) {
    case State::kIdle:
      if (byte == lon::kLinkFlag) state_ = State::kStart;
      return;
    case State::kStart:
      if (byte == lon::kU61FrameStart) {
        Begin(now);
      } else if (byte != lon::kLinkFlag) {
        state_ = State::kIdle;
      }
      return;
    case State::kLength:
      // The length byte comes as it is, whatever its value.
      state_ = State::kBody;
      Data(byte);
      return;
    case State::kBody:
      // The command, right after the length, comes as it is too.
      if (byte == lon::kLinkFlag && raw_.size() != headerSize_) {
        state_ = State::kFlag;
      } else {
        Data(byte);
      }
      return;
    case State::kFlag:
      if (byte == lon::kLinkFlag) {
        state_ = State::kBody;
        Data(byte);
      } else if (byte == lon::kU61FrameStart) {
        ++counters_.frameErrors;
        Begin(now);
      } else {
        ++counters_.frameErrors;
        state_ = State::kIdle;
      }
      return;
  }
}

void MipU61Link::Data(std::uint8_t byte) {
  raw_.push_back(byte);
  if (raw_.size() == 1) {
    // Extended length: the next two bytes hold the length high byte first, e.g. 01 02 gives 258.
    if (byte == lon::kLinkExtendedLength) {
      headerSize_ = 3;
    } else {
      length_ = byte;
    }
  } else if (headerSize_ == 3 && raw_.size() == 3) {
    length_ = (std::size_t{raw_[1]} << 8) | raw_[2];
  }
  // The length counts command plus body, so with one length byte and a length of 3 the frame ends
  // when raw_ holds 4 bytes.
  if (!length_ || raw_.size() < headerSize_ + *length_) return;
  state_ = State::kIdle;
  ++counters_.framesTaken;
  const std::size_t length = *length_;
  lon::Bytes frame;
  // The LDV form carries length - 1 in one byte, so a length of 0 or above 256 yields an empty
  // frame, which is still queued and counted.
  if (length != 0 && length - 1 <= 0xFF) {
    frame.push_back(raw_[headerSize_]);
    frame.push_back(static_cast<std::uint8_t>(length - 1));
    frame.insert(frame.end(), raw_.begin() + static_cast<long>(headerSize_) + 1, raw_.end());
  }
  taken_.push_back(std::move(frame));
}

}  // namespace ostrane::sim
