// Link protocol of the MIP/U50 family of USB network interfaces (U60 FT, U10 rev C): code
// packets and framed messages on a serial line. docs/usb.md describes it in prose, with what is
// our reading rather than published fact; usb_link.h is the protocol engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lon/clock.h"

namespace ostrane::lon {

// Every code packet starts with this byte. Inside a message (not a code packet) a data byte of
// the same value is sent twice.
inline constexpr std::uint8_t kLinkFlag = 0x7E;
inline constexpr std::size_t kCodePacketSize = 4;  // flag, code, param, checksum
// A message length byte of this value is followed by a two-byte length.
inline constexpr std::uint8_t kLinkExtendedLength = 0xFF;
// CpMsg's param: the number of messages that follow.
inline constexpr std::uint8_t kLinkMessagesPerCpMsg = 1;
// Interfaces with firmware up to this version mishandle a message length byte equal to the flag.
inline constexpr std::uint8_t kLinkLastFlagLengthFirmware = 0xA0;

// Code byte: sequence number (bits 7..5), acknowledgement (bit 4), packet type (bits 3..0).
inline constexpr std::uint8_t kLinkSeqShift = 5;
inline constexpr std::uint8_t kLinkAckBit = 0x10;
inline constexpr std::uint8_t kLinkTypeMask = 0x0F;
// Sequence numbers of CpMsg cycle 1..7; other packets carry 0 (idempotent).
inline constexpr std::uint8_t kLinkMaxSeq = 7;

enum class CodePacketType : std::uint8_t {
  kNull = 0,        // nothing; carries an acknowledgement when nothing else goes out
  kFail = 1,        // the message just received was broken: send it again
  kMsg = 2,         // a message follows (either way)
  kMsgReq = 3,      // host to interface: may I send a message?
  kMsgAck = 4,      // interface to host: yes, send it within the message-start time
  kMsgReject = 5,   // interface to host: no buffer, ask again
  kNiCmdShort = 6,  // a one-byte local command in param
  kResync = 7,      // start sequence numbers afresh; answered by kNull
};

// Timers of the link (published for MIP/U50).
inline constexpr Micros kLinkInterByteTimeout{40'000};
inline constexpr Micros kLinkMessageStartTimeout{250'000};
// How long the host keeps asking an interface that rejects every message before resetting it.
inline constexpr Micros kLinkRejectLimit{10'000'000};
// How long a synchronised link stays quiet before it sends a status query to keep it alive.
inline constexpr Micros kLinkKeepAlive{5'000'000};

}  // namespace ostrane::lon
