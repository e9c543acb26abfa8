// CnipRequest: the payload of the request packets (Device Configuration Request 0x63, Channel
// Membership Request 0x64, Send List Request 0x66, Channel Routing Request 0x68, Statistics
// Request 0x60): one layout, the packet type says what is asked.
//
//   [date-time 4][reason 1][request ID 2][segment ID 1][since date-time 4][IPv4 address 4]
//
// The address names the member a Channel Routing Request asks about. A value type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lon/cnip_fields.h"

namespace ostrane::lon {

struct CnipRequest {
  static constexpr std::size_t kSize = 16;
  std::uint32_t dateTime = 0;
  std::uint8_t reason = 0;  // 0 normal, 1 verify; bit 2: all segments
  std::uint16_t requestId = 0;
  std::uint8_t segmentId = 0;
  std::uint32_t sinceDateTime = 0;
  std::uint32_t address = 0;

  Bytes Encode() const;
  static std::optional<CnipRequest> Decode(std::span<const std::uint8_t> payload);
  bool operator==(const CnipRequest&) const = default;
};

}  // namespace ostrane::lon
