// Hexadecimal text as the engine reads and shows it: texts are read two characters per byte (a
// lone last character as one digit), digits 0-9 and A-F in either case; bytes are shown in upper
// case, two digits each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrane::hex_text {

inline std::optional<int> DigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return std::nullopt;
}

// The value of the byte whose text starts at character index position of text (two digits, or
// one when only one is left); nothing when a digit is not hexadecimal.
inline std::optional<std::uint8_t> ByteAt(std::string_view text, std::size_t position) {
  int value = 0;
  for (std::size_t i = position; i < text.size() && i < position + 2; ++i) {
    const auto digit = DigitValue(text[i]);
    if (!digit) {
      return std::nullopt;
    }
    value = value * 16 + *digit;
  }
  return static_cast<std::uint8_t>(value);
}

// value as upper-case hexadecimal, left-padded with zeros to width digits; only the last width
// digits are kept when it has more.
inline std::string Upper(std::uint32_t value, std::size_t width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  if (text.size() < width) {
    text.insert(0, width - text.size(), '0');
  }
  return text.substr(text.size() - width);
}

// Reads text into out, one byte per two characters. False when a character is not a
// hexadecimal digit; out must hold (text.size() + 1) / 2 bytes.
inline bool ParseBytes(std::string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto byte = ByteAt(text, i);
    if (!byte) {
      return false;
    }
    out[i / 2] = *byte;
  }
  return true;
}

// bytes as upper-case hexadecimal, two digits each, in order.
inline std::string Bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    text += Upper(b, 2);
  }
  return text;
}

}  // namespace ostrane::hex_text
