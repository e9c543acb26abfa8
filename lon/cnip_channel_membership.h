// CnipChannelMembership: the payload of a Channel Membership packet (type 0x04), the
// configuration server's list of the channel's members.
//
//   [date-time 4][send-list date-time 4][0 4][member count 2][0 2]
//   [member: IPv4 address 4, port 2, 0 2, date-time of its routing packet 4] * count
//
// The date-time orders the lists: a member takes one only when it is later than the one it
// holds. A value type; Decode reads only inside the payload and refuses one that is cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lon/cnip_fields.h"

namespace ostrane::lon {

struct CnipChannelMembership {
  static constexpr std::size_t kFixedSize = 16;
  std::uint32_t dateTime = 0;
  std::uint32_t sendListDateTime = 0;
  std::vector<CnipDatedMember> members;

  Bytes Encode() const;
  static std::optional<CnipChannelMembership> Decode(std::span<const std::uint8_t> payload);
  bool operator==(const CnipChannelMembership&) const = default;
};

}  // namespace ostrane::lon
