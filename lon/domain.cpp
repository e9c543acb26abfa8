#include "lon/domain.h"

#include <algorithm>
#include <stdexcept>

#include "lon/hex_text.h"

namespace ostrane::lon {

std::optional<Domain> Domain::FromBytes(std::span<const std::uint8_t> bytes) {
  if (std::find(std::begin(kDomainLengths), std::end(kDomainLengths), bytes.size()) ==
      std::end(kDomainLengths)) {
    return std::nullopt;
  }
  Domain domain;
  domain.length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), domain.id.begin());
  return domain;
}

bool Domain::Valid() const {
  return std::find(std::begin(kDomainLengths), std::end(kDomainLengths), length) !=
         std::end(kDomainLengths);
}

std::uint8_t Domain::LengthCode() const {
  for (std::uint8_t code = 0; code < 4; ++code) {
    if (kDomainLengths[code] == length) return code;
  }
  throw std::invalid_argument("domain length " + std::to_string(length) + " is not 0, 1, 3 or 6");
}

std::string Domain::Describe() const {
  return "dom[" + HexText(Bytes(), '\0') + "]";
}

}  // namespace ostrane::lon
