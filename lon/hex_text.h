// HexText: bytes as upper-case hexadecimal text for trace lines and descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ostrane::lon {

// "6D 01 00 0D" with separator ' ', "6D01000D" with separator '\0'.
std::string HexText(std::span<const std::uint8_t> bytes, char separator = ' ');

}  // namespace ostrane::lon
