// LonTalk link-layer frame constants: the bit layout of the PPDU, NPDU and TPDU/SPDU header
// bytes and the sizes of the fixed parts. docs/wire-format.md describes the frame in prose; the
// codec (frame.h, address.h, domain.h) is the only user of the raw masks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrane::lon {

// PPDU byte (byte 0).
inline constexpr std::uint8_t kPpduPriority = 0x80;
inline constexpr std::uint8_t kPpduAlternatePath = 0x40;
inline constexpr std::uint8_t kPpduBacklogMask = 0x3F;

// NPDU header byte (byte 1): version(7..6) pdu format(5..4) address format(3..2) domain code(1..0).
inline constexpr int kNpduVersionShift = 6;
inline constexpr int kNpduPduFormatShift = 4;
inline constexpr int kNpduAddressFormatShift = 2;
inline constexpr std::uint8_t kNpduTwoBitMask = 0x03;
// The only version we speak: 4-bit TIDs. Version 2 ("enhanced", 12-bit TIDs) is refused.
inline constexpr std::uint8_t kNpduVersion = 0;

// Enclosed PDU format codes of the NPDU header.
inline constexpr std::uint8_t kPduFormatTpdu = 0;
inline constexpr std::uint8_t kPduFormatSpdu = 1;
inline constexpr std::uint8_t kPduFormatAuthPdu = 2;
inline constexpr std::uint8_t kPduFormatApdu = 3;

// Address format codes of the NPDU header. Format 2 is subnet/node (2a) or, with the source
// node's selector bit clear, group acknowledgement (2b).
inline constexpr std::uint8_t kAddressFormatBroadcast = 0;
inline constexpr std::uint8_t kAddressFormatGroup = 1;
inline constexpr std::uint8_t kAddressFormatSubnetNode = 2;
inline constexpr std::uint8_t kAddressFormatNeuronId = 3;

// Source node byte: selector(7) node(6..0). Destination node bytes carry the node in 6..0 too;
// we send bit 7 set in the 2a destination node byte as other stacks do, and mask it on receive.
inline constexpr std::uint8_t kNodeSelector = 0x80;
inline constexpr std::uint8_t kNodeMask = 0x7F;

// Domain length code (NPDU bits 1..0) -> domain ID length in bytes.
inline constexpr std::uint8_t kDomainLengths[4] = {0, 1, 3, 6};
inline constexpr std::size_t kMaxDomainLength = 6;

// TPDU / SPDU header byte: auth(7) type(6..4) TID(3..0).
inline constexpr std::uint8_t kPduAuthenticated = 0x80;
inline constexpr int kPduTypeShift = 4;
inline constexpr std::uint8_t kPduTypeMask = 0x07;
inline constexpr std::uint8_t kTidMask = 0x0F;

// TPDU types.
inline constexpr std::uint8_t kTpduAckd = 0;
inline constexpr std::uint8_t kTpduUnackdRepeat = 1;
inline constexpr std::uint8_t kTpduAck = 2;
inline constexpr std::uint8_t kTpduReminder = 4;
inline constexpr std::uint8_t kTpduRemMsg = 5;

// SPDU types.
inline constexpr std::uint8_t kSpduRequest = 0;
inline constexpr std::uint8_t kSpduResponse = 2;
inline constexpr std::uint8_t kSpduReminder = 4;
inline constexpr std::uint8_t kSpduRemMsg = 5;

// Frame layout: PPDU byte + NPDU header byte before the addresses, CRC-16 after the PDU.
inline constexpr std::size_t kFrameHeaderSize = 2;
inline constexpr std::size_t kCrcSize = 2;
inline constexpr std::size_t kNeuronIdSize = 6;

}  // namespace ostrane::lon
