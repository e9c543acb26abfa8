#include "driver/cnip_digest.h"

namespace ostrane::driver {

bool CnipDigestMatches(std::span<const std::uint8_t> packet, const CnipSecret& secret,
                       const CnipDigest& digest) {
  const CnipDigest expected = ComputeCnipDigest(packet, secret);
  // Every byte is looked at whatever the first difference: the time tells nothing of where.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) difference |= expected[i] ^ digest[i];
  return difference == 0;
}

void EraseCnipSecret(CnipSecret& secret) {
  volatile std::uint8_t* byte = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) byte[i] = 0;
}

}  // namespace ostrane::driver
