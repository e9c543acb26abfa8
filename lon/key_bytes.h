// KeyBytes: where LonTalk messages carry an authentication key, so that every log and trace of
// ours can show the message with the key masked as "**".
//
// Keys travel in two network-management messages (izot/lon-stack-dx include/izot/lon_types.h,
// the domain entry: ID[6], subnet, node, flags and ID length, key[6]): the Update Domain
// request (code 0x63, domain index, the 15-byte entry) and the answer to Query Domain (code
// 0x2A, the entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrane::lon {

inline constexpr std::size_t kKeyBytes = 6;

// The offset of the key in an APDU that carries one: an Update Domain request, or with
// response set a Query Domain answer.
std::optional<std::size_t> KeyOffset(std::span<const std::uint8_t> apdu, bool response);

// The keys of every Update Domain APDU that could lie anywhere in bytes (a link message whose
// framing is not decoded here). A false find only masks bytes that were harmless.
std::vector<std::vector<std::uint8_t>> UpdateDomainKeysIn(std::span<const std::uint8_t> bytes);

// "63 00 ... ** ** ** ** ** **": HexText with the bytes whose flag is set in masked as "**".
std::string MaskedHexText(std::span<const std::uint8_t> bytes, const std::vector<bool>& masked);

// MaskedHexText of bytes, masking every occurrence of each of the sequences.
std::string HexTextWithout(std::span<const std::uint8_t> bytes,
                           const std::vector<std::vector<std::uint8_t>>& sequences);

}  // namespace ostrane::lon
