// CnipSendList: the payload of a Send List packet (type 0x06), the addresses a member sends
// its data packets to.
//
//   [date-time 4][address count 1][0 1][0 2][IPv4 address 4, port 2, 0 2] * count
//
// A value type; Decode reads only inside the payload and refuses one that is cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lon/cnip_fields.h"

namespace ostrane::lon {

struct CnipSendList {
  static constexpr std::size_t kFixedSize = 8;
  std::uint32_t dateTime = 0;
  std::vector<CnipAddressPort> addresses;  // at most 255

  Bytes Encode() const;
  static std::optional<CnipSendList> Decode(std::span<const std::uint8_t> payload);
  bool operator==(const CnipSendList&) const = default;
};

}  // namespace ostrane::lon
