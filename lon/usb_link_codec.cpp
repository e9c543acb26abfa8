#include "lon/usb_link_codec.h"

#include <numeric>
#include <stdexcept>

namespace ostrane::lon {

std::array<std::uint8_t, kCodePacketSize> CodePacket::Encode() const {
  std::array<std::uint8_t, kCodePacketSize> out{};
  out[0] = kLinkFlag;
  out[1] =
      static_cast<std::uint8_t>(((seq & kLinkMaxSeq) << kLinkSeqShift) | (ack ? kLinkAckBit : 0) |
                                (static_cast<std::uint8_t>(type) & kLinkTypeMask));
  out[2] = param;
  out[3] = LinkChecksum(std::span(out).first(3));
  return out;
}

std::optional<CodePacket> CodePacket::Decode(std::span<const std::uint8_t, kCodePacketSize> bytes) {
  if (bytes[0] != kLinkFlag || LinkChecksum(bytes.first(3)) != bytes[3]) return {};
  CodePacket packet;
  packet.seq = static_cast<std::uint8_t>(bytes[1] >> kLinkSeqShift);
  packet.ack = (bytes[1] & kLinkAckBit) != 0;
  packet.type = static_cast<CodePacketType>(bytes[1] & kLinkTypeMask);
  packet.param = bytes[2];
  return packet;
}

std::uint8_t LinkChecksum(std::span<const std::uint8_t> bytes) {
  const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
  return static_cast<std::uint8_t>(-sum);
}

Bytes EncodeLinkMessage(std::span<const std::uint8_t> ldvFrame, bool padFlagLength) {
  std::size_t length = ldvFrame.size() - 1;  // command and body
  Bytes plain;
  plain.reserve(length + 3);
  const bool pad = padFlagLength && length == kLinkFlag;
  if (pad) ++length;
  if (length >= kLinkExtendedLength) throw std::length_error("link message too long");
  plain.push_back(static_cast<std::uint8_t>(length));
  plain.push_back(ldvFrame[0]);
  plain.insert(plain.end(), ldvFrame.begin() + 2, ldvFrame.end());
  if (pad) plain.push_back(0);
  plain.push_back(LinkChecksum(plain));
  return DoubleFlags(plain);
}

Bytes DoubleFlags(std::span<const std::uint8_t> bytes) {
  Bytes out;
  out.reserve(bytes.size() + 4);
  for (std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == kLinkFlag) out.push_back(b);
  }
  return out;
}

LinkMessageReader::Step LinkMessageReader::Take(std::uint8_t byte) {
  if (flagPending_) {
    flagPending_ = false;
    if (byte != kLinkFlag) return Step::kBroken;
    return TakeData(byte);
  }
  if (byte == kLinkFlag) {
    flagPending_ = true;
    return Step::kMore;
  }
  return TakeData(byte);
}

LinkMessageReader::Step LinkMessageReader::TakeData(std::uint8_t byte) {
  raw_.push_back(byte);
  if (!length_) {
    if (raw_.size() == 1 && byte != kLinkExtendedLength) {
      length_ = byte;
    } else if (raw_.size() == 1) {
      headerSize_ = 3;
      return Step::kMore;
    } else if (raw_.size() == 3) {
      length_ = (std::size_t{raw_[1]} << 8) | raw_[2];
    }
    return Step::kMore;
  }
  if (raw_.size() < headerSize_ + *length_ + 1) return Step::kMore;
  const auto sum = LinkChecksum(std::span(raw_).first(raw_.size() - 1));
  return sum == raw_.back() ? Step::kDone : Step::kBadChecksum;
}

Bytes LinkMessageReader::Frame() const {
  // Command, then body; nothing for a message without a command or one too long for the
  // library's length byte.
  const std::size_t length = length_.value_or(0);
  if (length == 0 || length - 1 > 0xFF) return {};
  Bytes frame;
  frame.reserve(length + 1);
  frame.push_back(raw_[headerSize_]);
  frame.push_back(static_cast<std::uint8_t>(length - 1));
  frame.insert(frame.end(), raw_.begin() + static_cast<long>(headerSize_) + 1,
               raw_.begin() + static_cast<long>(headerSize_ + length));
  return frame;
}

}  // namespace ostrane::lon
