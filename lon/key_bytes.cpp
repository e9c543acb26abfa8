#include "lon/key_bytes.h"

#include <algorithm>

#include "lon/hex_text.h"

namespace ostrane::lon {

namespace {

constexpr std::uint8_t kUpdateDomain = 0x63;
constexpr std::uint8_t kQueryDomainAnswer = 0x2A;
// Code, domain index, then the entry: the key is its last six bytes.
constexpr std::size_t kUpdateDomainKeyOffset = 11;
constexpr std::size_t kQueryDomainKeyOffset = 10;
constexpr std::uint8_t kMostDomainIndex = 1;

}  // namespace

std::optional<std::size_t> KeyOffset(std::span<const std::uint8_t> apdu, bool response) {
  if (apdu.empty()) return std::nullopt;
  const std::uint8_t code = response ? kQueryDomainAnswer : kUpdateDomain;
  const std::size_t offset = response ? kQueryDomainKeyOffset : kUpdateDomainKeyOffset;
  if (apdu[0] != code || apdu.size() < offset + kKeyBytes) return std::nullopt;
  return offset;
}

std::vector<std::vector<std::uint8_t>> UpdateDomainKeysIn(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> keys;
  for (std::size_t i = 0; i + kUpdateDomainKeyOffset + kKeyBytes <= bytes.size(); ++i) {
    if (bytes[i] != kUpdateDomain || bytes[i + 1] > kMostDomainIndex) continue;
    const auto key = bytes.subspan(i + kUpdateDomainKeyOffset, kKeyBytes);
    keys.emplace_back(key.begin(), key.end());
  }
  return keys;
}

std::string MaskedHexText(std::span<const std::uint8_t> bytes, const std::vector<bool>& masked) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += i < masked.size() && masked[i] ? "**" : HexText(bytes.subspan(i, 1));
  }
  return text;
}

std::string HexTextWithout(std::span<const std::uint8_t> bytes,
                           const std::vector<std::vector<std::uint8_t>>& sequences) {
  std::vector<bool> masked(bytes.size(), false);
  for (const std::vector<std::uint8_t>& sequence : sequences) {
    if (sequence.empty()) continue;
    auto from = bytes.begin();
    for (;;) {
      const auto found = std::search(from, bytes.end(), sequence.begin(), sequence.end());
      if (found == bytes.end()) break;
      const auto at = static_cast<std::size_t>(found - bytes.begin());
      std::fill(masked.begin() + static_cast<std::ptrdiff_t>(at),
                masked.begin() + static_cast<std::ptrdiff_t>(at + sequence.size()), true);
      from = found + 1;
    }
  }
  return MaskedHexText(bytes, masked);
}

}  // namespace ostrane::lon
