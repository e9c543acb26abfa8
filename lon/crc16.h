// Crc16: the LonTalk frame check sequence.
//
// CRC-16 with polynomial 0x1021, most significant bit first, initial value 0xFFFF, result
// complemented; a frame carries it after its last byte, high byte first. The check value over
// the ASCII text "123456789" is 0xD64E. Pure function, no state.
#pragma once

#include <cstdint>
#include <span>

namespace ostrane::lon {

std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

}  // namespace ostrane::lon
