// Byte codecs of the MIP/U61 link (the FTDI-based USB network interfaces: U10 FT rev A/B, U20 PL,
// U60 TP-1250, U70 PL), shared by the host's end (u61_link.h) and the emulated interface's end
// (sim/mip_u61_link.h); neither end's state machine is here. docs/usb.md names the source of each
// rule.
//
// Every frame, either way: the flag 7E, a zero byte, the length byte (counting the command and
// the body), the network-interface command and the body. There are no code packets, sequence
// numbers, acknowledgements or checksums. A 7E among the body bytes is sent twice; a 7E followed
// by a zero byte starts a new frame wherever it appears. Downward, the length byte and the
// command go as they are (the interfaces' firmware does not expect them doubled); upward every
// byte after the frame start is doubled.
#pragma once

#include <cstdint>
#include <span>

#include "lon/channel.h"
#include "lon/clock.h"

namespace ostrane::lon {

// The byte after the flag that starts every frame.
inline constexpr std::uint8_t kU61FrameStart = 0x00;
// A frame not complete this long after its start is dropped.
inline constexpr Micros kU61FrameTimeout{1'000'000};
// The line speed the vendor's daemon sets for these interfaces.
inline constexpr std::uint32_t kU61Baud = 460'800;

// Which bytes of a frame go doubled when they are the flag.
enum class U61Stuffing : std::uint8_t {
  kBodyOnly,  // downward: length byte and command as they are
  kAll,       // upward: every byte after the frame start
};

// A frame for the line. ldvFrame is command, length, body; the frame's length byte counts the
// command too. Throws std::length_error for a body that would need the extended length, which
// neither end here sends (the library's frames stay below 255 bytes).
Bytes EncodeU61Frame(std::span<const std::uint8_t> ldvFrame, U61Stuffing stuffing);

}  // namespace ostrane::lon
