// Byte codecs of the MIP/U50 link (usb_link_constants.h), shared by the host's link engine
// (usb_link.h) and the emulated interface (sim/mip_link.h); neither end's state machine is here.
//
// Code packets are four raw bytes: a flag byte inside a code packet is data, never doubled.
// Messages follow a CpMsg: length, network-interface command, the rest of the LDV frame and a
// checksum, with every flag byte of those doubled. docs/usb.md names the source of each rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lon/channel.h"
#include "lon/usb_link_constants.h"

namespace ostrane::lon {

struct CodePacket {
  std::uint8_t seq = 0;
  bool ack = false;
  CodePacketType type = CodePacketType::kNull;
  std::uint8_t param = 0;

  // Flag, code, param, checksum (the sum of the four is 0 modulo 256).
  std::array<std::uint8_t, kCodePacketSize> Encode() const;
  // Nothing when the checksum does not add up or the first byte is not the flag.
  static std::optional<CodePacket> Decode(std::span<const std::uint8_t, kCodePacketSize> bytes);
  bool operator==(const CodePacket&) const = default;
};

// The checksum that makes the 8-bit sum of bytes and checksum zero.
std::uint8_t LinkChecksum(std::span<const std::uint8_t> bytes);

// A message as it follows CpMsg, flags doubled. ldvFrame is command, length, body. The length
// byte counts the command; padFlagLength appends a zero byte to a message whose length byte
// would be the flag (interfaces with old firmware mishandle it). Throws std::length_error for a
// message whose length byte would need the extended form, which this host never sends.
Bytes EncodeLinkMessage(std::span<const std::uint8_t> ldvFrame, bool padFlagLength = false);

// The bytes as a message carries them: every flag byte doubled.
Bytes DoubleFlags(std::span<const std::uint8_t> bytes);

// Reads one message after CpMsg, byte by byte, flags undoubled.
class LinkMessageReader {
 public:
  enum class Step : std::uint8_t { kMore, kDone, kBadChecksum, kBroken };
  // kBroken: a lone flag, i.e. a new code packet began inside the message; the flag is its first
  // byte.
  Step Take(std::uint8_t byte);
  // After kDone: the LDV frame (command, length, body). The length byte of the frame counts the
  // body only, as everywhere else in the library. Empty for a message without a command, or
  // with a body longer than that length byte can say.
  Bytes Frame() const;
  // The link length byte as sent (0xFF for the extended form).
  std::uint8_t lengthByte() const { return raw_.empty() ? 0 : raw_.front(); }

 private:
  Step TakeData(std::uint8_t byte);
  bool flagPending_ = false;
  Bytes raw_;                   // undoubled bytes, length byte(s) to checksum
  std::size_t headerSize_ = 1;  // 1, or 3 for the extended length
  std::optional<std::size_t> length_;
};

}  // namespace ostrane::lon
