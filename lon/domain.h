// Domain: the domain ID a frame carries, 0, 1, 3 or 6 bytes long.
//
// A value type. The length is kept apart from the bytes so that the empty domain and a
// one-byte domain 00 differ, as they do on the wire. Bytes beyond length are zero (the
// factory and the decoder keep them so, which makes == meaningful).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lon/lontalk_constants.h"

namespace ostrane::lon {

struct Domain {
  std::uint8_t length = 0;  // 0, 1, 3 or 6
  std::array<std::uint8_t, kMaxDomainLength> id{};

  // A domain of the given bytes; nothing when the size is not 0, 1, 3 or 6.
  static std::optional<Domain> FromBytes(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> Bytes() const {
    return {id.data(), length < kMaxDomainLength ? length : kMaxDomainLength};
  }
  bool Valid() const;
  // The NPDU domain length code (0..3); throws std::invalid_argument unless Valid().
  std::uint8_t LengthCode() const;
  // "dom[]" or "dom[4A0102]".
  std::string Describe() const;

  bool operator==(const Domain&) const = default;
};

}  // namespace ostrane::lon
