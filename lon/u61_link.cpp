/*
 * Host end of the U61 link: each queued LDV frame is encoded and appended to one output buffer
 * that TakeOutput hands over whole. Incoming bytes go one at a time through a state machine that
 * undoubles flags, finds the length, and rebuilds each finished frame as command, length, body in
 * the queue TakeFrame drains. A frame's deadline counts from its 7E 00 start, and Poll and every
 * byte check it.
 */
#include "lon/u61_link.h"

#include <utility>

#include "lon/usb_link_constants.h"

namespace ostrane::lon {

void U61Link::QueueFrame(std::span<const std::uint8_t> ldvFrame) {
  const Bytes frame = EncodeU61Frame(ldvFrame, U61Stuffing::kBodyOnly);
  output_.insert(output_.end(), frame.begin(), frame.end());
  ++counters_.framesSent;
}

Bytes U61Link::TakeOutput() {
  counters_.bytesOut += output_.size();
  return std::exchange(output_, {});
}

std::optional<Bytes> U61Link::TakeFrame() {
  if (frames_.empty()) return {};
  Bytes frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

std::optional<Micros> U61Link::NextDeadline() const {
  // Only a frame already past its 7E 00 start has a deadline.
  if (state_ == State::kIdle || state_ == State::kStart) return {};
  return startedAt_ + frameTimeout_;
}

void U61Link::Poll(Micros now) {
  if (state_ != State::kIdle && state_ != State::kStart && now - startedAt_ >= frameTimeout_) {
    ++counters_.timeouts;
    state_ = State::kIdle;
  }
}

void U61Link::Receive(std::span<const std::uint8_t> bytes, Micros now) {
  counters_.bytesIn += bytes.size();
  for (std::uint8_t b : bytes) TakeByte(b, now);
}

void U61Link::Begin(Micros now) {
  state_ = State::kLength;
  startedAt_ = now;
  raw_.clear();
  length_.reset();
  headerSize_ = 1;
}

void U61Link::Broken() {
  ++counters_.frameErrors;
  state_ = State::kIdle;
}

void U61Link::TakeByte(std::uint8_t byte, Micros now) {
  // Checked before the byte, so a stale partial frame is dropped and this byte is read from the
  // idle state.
  Poll(now);
  switch (state_) {
    case State::kIdle:
      if (byte == kLinkFlag) state_ = State::kStart;
      return;
    case State::kStart:
      if (byte == kU61FrameStart) {
        Begin(now);
      } else if (byte != kLinkFlag) {
        state_ = State::kIdle;
      }
      return;
    case State::kLength:
      if (byte == kLinkFlag) {
        state_ = State::kLengthFlag;
      } else {
        state_ = State::kBody;
        Data(byte);
      }
      return;
    case State::kLengthFlag:
      // 7E 00 where the length belongs: the frame under way is counted lost and a new one begins.
      if (byte == kU61FrameStart) {
        ++counters_.frameErrors;
        Begin(now);
        return;
      }
      // Doubled, or a lone flag as the length byte and this byte the command.
      state_ = State::kBody;
      Data(kLinkFlag);
      if (byte != kLinkFlag && state_ == State::kBody) Data(byte);
      return;
    case State::kBody:
      if (byte == kLinkFlag) {
        state_ = State::kBodyFlag;
      } else {
        Data(byte);
      }
      return;
    case State::kBodyFlag:
      if (byte == kLinkFlag) {
        state_ = State::kBody;
        Data(byte);
      } else if (byte == kU61FrameStart) {
        ++counters_.frameErrors;
        Begin(now);
      } else {
        Broken();
      }
      return;
  }
}

void U61Link::Data(std::uint8_t byte) {
  raw_.push_back(byte);
  if (raw_.size() == 1) {
    // FF announces a two-byte length in raw bytes 1 and 2, high byte first.
    if (byte == kLinkExtendedLength) {
      headerSize_ = 3;
    } else {
      length_ = byte;
    }
  } else if (headerSize_ == 3 && raw_.size() == 3) {
    length_ = (std::size_t{raw_[1]} << 8) | raw_[2];
  }
  // raw_ holds the header then length bytes, so a one-byte length of 3 completes at 4 raw bytes.
  if (length_ && raw_.size() >= headerSize_ + *length_) Complete();
}

void U61Link::Complete() {
  state_ = State::kIdle;
  const std::size_t length = *length_;
  // Length 0 leaves no command, and a body over 255 bytes would not fit the LDV length byte.
  if (length == 0 || length - 1 > 0xFF) {
    ++counters_.droppedFrames;
    return;
  }
  Bytes frame;
  frame.reserve(length + 1);
  frame.push_back(raw_[headerSize_]);
  // The LDV length leaves out the command: raw 03 C1 AA BB becomes C1 02 AA BB.
  frame.push_back(static_cast<std::uint8_t>(length - 1));
  frame.insert(frame.end(), raw_.begin() + static_cast<long>(headerSize_) + 1, raw_.end());
  frames_.push_back(std::move(frame));
  ++counters_.framesReceived;
}

}  // namespace ostrane::lon
