// CnipAcknowledge: the payload of an Acknowledge packet (type 0x07), the answer to a
// configuration packet or to a request that is not answered with data.
//
//   [date-time 4][code 1][request ID 2][segment ID 1]
//
// A value type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lon/cnip_fields.h"

namespace ostrane::lon {

enum class CnipAckCode : std::uint8_t {
  kOk = 0,
  kFixed = 1,  // the setting cannot be changed
  kBadMessage = 2,
  kCannotComply = 3,
  kRefused = 4,  // the configuration server refuses the device
  kNotSupported = 5,
};

struct CnipAcknowledge {
  static constexpr std::size_t kSize = 8;
  std::uint32_t dateTime = 0;
  CnipAckCode code = CnipAckCode::kOk;
  std::uint16_t requestId = 0;
  std::uint8_t segmentId = 0;

  Bytes Encode() const;
  static std::optional<CnipAcknowledge> Decode(std::span<const std::uint8_t> payload);
  bool operator==(const CnipAcknowledge&) const = default;
};

}  // namespace ostrane::lon
