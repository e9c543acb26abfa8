#include "driver/ip852_secret.h"

#include <cctype>

namespace ostrane::driver {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<CnipSecret> ParseCnipSecret(std::span<const char> text, const std::string& name,
                                          std::string& error) {
  CnipSecret secret{};
  std::size_t digits = 0;
  bool wellFormed = true;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int value = HexValue(c);
    if (value < 0 || digits == 2 * secret.size()) {
      wellFormed = false;
      break;
    }
    secret[digits / 2] = static_cast<std::uint8_t>(secret[digits / 2] << 4 | value);
    ++digits;
  }
  if (!wellFormed || digits != 2 * secret.size()) {
    EraseCnipSecret(secret);
    error = name + " must hold exactly 32 hexadecimal digits";
    return std::nullopt;
  }
  return secret;
}

}  // namespace ostrane::driver
