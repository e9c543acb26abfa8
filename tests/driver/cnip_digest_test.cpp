#include "driver/cnip_digest.h"

#include <gtest/gtest.h>

#include "lon/cnip_packet.h"

namespace ostrane::driver {
namespace {

constexpr CnipSecret kSecret = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// The Read Memory request of docs/wire-format.md in a secure data packet, session 12345678,
// sequence 0. The digest was computed independently as
// MD5(packet || 16 zero bytes || secret 00 01 .. 0F).
const lon::Bytes kSecurePacket = {
    0x00, 0x27, 0x01, 0x01, 0x00, 0x20, 0x00, 0x00, 0x12, 0x34, 0x56,
    0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header: size 39, security flag set
    0x01, 0x1C, 0x01, 0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB,
    0x03, 0x6D, 0x01, 0x00, 0x0D, 0x08, 0xCC, 0x7B,  // the frame
};
constexpr CnipDigest kExpected = {0x5A, 0x40, 0x1E, 0x7C, 0xD3, 0xAE, 0x1F, 0x7E,
                                  0xC6, 0x79, 0xF9, 0xBE, 0x34, 0x2C, 0xF8, 0x2A};

TEST(CnipDigest, IsMd5OfPacketZerosAndSecret) {
  EXPECT_EQ(ComputeCnipDigest(kSecurePacket, kSecret), kExpected);
  EXPECT_TRUE(CnipDigestMatches(kSecurePacket, kSecret, kExpected));
}

TEST(CnipDigest, AnyChangedByteOrSecretFailsTheCheck) {
  for (std::size_t i = 0; i < kSecurePacket.size(); ++i) {
    lon::Bytes changed = kSecurePacket;
    changed[i] ^= 0x01;
    EXPECT_FALSE(CnipDigestMatches(changed, kSecret, kExpected)) << "byte " << i;
  }
  CnipSecret other = kSecret;
  other.back() ^= 0x80;
  EXPECT_FALSE(CnipDigestMatches(kSecurePacket, other, kExpected));
}

}  // namespace
}  // namespace ostrane::driver
