// Link protocol of the MIP/U50 family of USB network interfaces (U60 FT, U10 rev C): code
// packets and framed messages on a serial line. docs/usb.md describes it in prose, with what is
// our reading rather than published fact; usb_link.h is the protocol engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lon/clock.h"

namespace ostrane::lon {

// Every code packet starts with this byte; inside a packet or message a data byte of the same
// value is sent twice.
inline constexpr std::uint8_t kLinkFlag = 0x7E;
inline constexpr std::size_t kCodePacketSize = 4;  // flag, code, param, checksum

// Code byte: sequence number (bits 7..5), acknowledgement (bit 4), packet type (bits 3..0).
inline constexpr std::uint8_t kLinkSeqShift = 5;
inline constexpr std::uint8_t kLinkAckBit = 0x10;
inline constexpr std::uint8_t kLinkTypeMask = 0x0F;
// Sequence numbers of sequenced packets cycle 1..7; 0 marks an idempotent packet.
inline constexpr std::uint8_t kLinkMaxSeq = 7;

enum class CodePacketType : std::uint8_t {
  kNull = 0,        // nothing, or an acknowledgement when the ack bit is set
  kFail = 1,        // the message just received was broken: send it again
  kMsg = 2,         // a message follows
  kMsgReq = 3,      // may I send a message?
  kMsgAck = 4,      // yes: send it within the message-start time
  kMsgReject = 5,   // no buffer: ask again later
  kNiCmdShort = 6,  // a one-byte local command in param
  kResync = 7,      // start sequence numbers afresh; answered by kNull
};

// Timers of the link (published for MIP/U50).
inline constexpr Micros kLinkInterByteTimeout{40'000};
inline constexpr Micros kLinkMessageStartTimeout{250'000};

}  // namespace ostrane::lon
