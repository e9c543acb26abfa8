#include "lon/cnip_packet.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrane::lon {
namespace {

// The read-memory request frame of docs/wire-format.md.
const Bytes kFrame{0x01, 0x1C, 0x01, 0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                   0xAB, 0x03, 0x6D, 0x01, 0x00, 0x0D, 0x08, 0xCC, 0x7B};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(CnipPacket, DataPacketEncodesItsHeaderBigEndian) {
  const Bytes expected = Concat({
      {
          0x00, 0x27,              // size: 20 + 19
          0x01,                    // version 1
          0x01,                    // type: data
          0x00,                    // no extension words
          0x00,                    // flags: not secure, protocol 0 (LonTalk)
          0x00, 0x00,              // vendor: standard
          0x12, 0x34, 0x56, 0x78,  // session
          0x00, 0x00, 0x01, 0x02,  // sequence
          0x00, 0x00, 0x00, 0x00,  // timestamp 0: no staleness check
      },
      kFrame,
  });
  const CnipPacket packet = CnipPacket::Data(kFrame, 0x12345678, 0x102);
  EXPECT_EQ(packet.Encode(), expected);
  EXPECT_EQ(packet.Size(), 0x27u);
  const CnipDatagram decoded = DecodeDatagram(expected);
  EXPECT_EQ(decoded.error, CnipError::kNone);
  ASSERT_EQ(decoded.packets.size(), 1u);
  EXPECT_EQ(decoded.packets[0], packet);
  EXPECT_EQ(packet.Describe(),
            "CN/IP data v1 session=12345678 seq=258 ts=0 frame SPDU request tid=3 from 1/126 to "
            "nid 0102030405AB dom[] apdu 6D 01 00 0D 08 bl=1");
}

// One datagram: a data packet, a vendor's packet with two extension words, a secure data
// packet with its digest, all decoded in order.
TEST(CnipPacket, DatagramCarriesSeveralPackets) {
  const Bytes extended = {
      0x00, 0x1F,                                      // size: 20 + 8 extension + 3 payload
      0x81,                                            // vendor-private follows, version 1
      0x7F,                                            // type: segment
      0x02,                                            // two extension words
      0x00,                                            // flags
      0x00, 0x01,                                      // vendor 1
      0x00, 0x00, 0x00, 0x01,                          // session
      0x00, 0x00, 0x00, 0x07,                          // sequence
      0x00, 0x00, 0x03, 0xE8,                          // timestamp 1000 ms
      0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,  // extension, skipped by the codec
      0xAA, 0xBB, 0xCC,                                // payload
  };
  const Bytes digest = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                        0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  CnipPacket first = CnipPacket::Data(kFrame, 1, 5);
  CnipPacket secure = CnipPacket::Data(kFrame, 1, 6);
  secure.flags = kCnipFlagSecurity;
  secure.digest.emplace();
  std::copy(digest.begin(), digest.end(), secure.digest->begin());

  Bytes datagram;
  first.AppendTo(datagram);
  datagram.insert(datagram.end(), extended.begin(), extended.end());
  secure.AppendTo(datagram);
  EXPECT_EQ(datagram.size(), 0x27u + 0x1Fu + 0x27u + 16u);
  // The digest follows the packet and is not counted in its size.
  EXPECT_EQ(Bytes(datagram.end() - 16, datagram.end()), digest);
  EXPECT_EQ(secure.Encode().size(), 0x27u);

  const CnipDatagram decoded = DecodeDatagram(datagram);
  EXPECT_EQ(decoded.error, CnipError::kNone);
  ASSERT_EQ(decoded.packets.size(), 3u);
  EXPECT_EQ(decoded.packets[0], first);
  EXPECT_EQ(decoded.packets[2], secure);
  const CnipPacket& vendor = decoded.packets[1];
  EXPECT_EQ(vendor.type, kCnipTypeSegment);
  EXPECT_EQ(vendor.version, 0x81);
  EXPECT_EQ(vendor.vendor, 1);
  EXPECT_EQ(vendor.timestamp, 1000u);
  EXPECT_EQ(vendor.extension.size(), 8u);
  EXPECT_EQ(vendor.payload, (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(vendor.Encode(), extended);
  EXPECT_EQ(vendor.Describe(),
            "CN/IP segment v1 session=00000001 seq=7 ts=1000 vendor=1 ext=2 payload 3 bytes");
}

struct BadDatagramCase {
  std::string name;
  Bytes datagram;
  CnipError error;
  std::size_t packetsBefore;
};

Bytes Header(std::uint16_t size, std::uint8_t extensionWords = 0, std::uint8_t flags = 0) {
  return {static_cast<std::uint8_t>(size >> 8),
          static_cast<std::uint8_t>(size),
          0x01,
          0x01,
          extensionWords,
          flags,
          0,
          0,
          0,
          0,
          0,
          1,
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

std::vector<BadDatagramCase> BadDatagramCases() {
  const Bytes good = CnipPacket::Data(kFrame, 1, 0).Encode();
  return {
      {"ShorterThanAHeader", Bytes(good.begin(), good.begin() + 19), CnipError::kTooShort, 0},
      {"SizeBeyondTheDatagram", Bytes(good.begin(), good.end() - 1), CnipError::kBadSize, 0},
      {"SizeSmallerThanTheHeader", Concat({Header(19), kFrame}), CnipError::kBadSize, 0},
      {"SizeZero", Concat({Header(0), kFrame}), CnipError::kBadSize, 0},
      {"ExtensionBeyondTheSize", Concat({Header(24, 2), Bytes(8, 0)}), CnipError::kBadSize, 0},
      {"DigestCutShort", Concat({Header(20, 0, kCnipFlagSecurity), Bytes(15, 0xD0)}),
       CnipError::kTruncatedDigest, 0},
      {"GoodThenTrailingBytes", Concat({good, Bytes{0x00, 0x27, 0x01}}), CnipError::kTooShort, 1},
      {"GoodThenOversized", Concat({good, Header(0xFFFF)}), CnipError::kBadSize, 1},
  };
}

class CnipBadDatagram : public testing::TestWithParam<BadDatagramCase> {};

TEST_P(CnipBadDatagram, StopsAtTheBadPacketKeepingThoseBefore) {
  const BadDatagramCase& c = GetParam();
  const CnipDatagram decoded = DecodeDatagram(c.datagram);
  EXPECT_EQ(decoded.error, c.error) << Describe(decoded.error);
  EXPECT_EQ(decoded.packets.size(), c.packetsBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, CnipBadDatagram, testing::ValuesIn(BadDatagramCases()),
                         [](const auto& info) { return info.param.name; });

// Every prefix of a three-packet datagram, copied to an exact-size buffer for the sanitizers:
// the walk never reads past the end and never invents a packet.
TEST(CnipPacket, EveryTruncationIsSafe) {
  CnipPacket secure = CnipPacket::Data(kFrame, 1, 6);
  secure.flags = kCnipFlagSecurity;
  secure.digest.emplace();
  CnipPacket extended = CnipPacket::Data(kFrame, 1, 7);
  extended.extension = Bytes(12, 0xEE);
  Bytes datagram;
  CnipPacket::Data(kFrame, 1, 5).AppendTo(datagram);
  secure.AppendTo(datagram);
  extended.AppendTo(datagram);
  const std::size_t ends[] = {39, 39 + 39 + 16, datagram.size()};
  for (std::size_t n = 0; n <= datagram.size(); ++n) {
    auto copy = std::make_unique<std::uint8_t[]>(n + 1);
    std::copy(datagram.begin(), datagram.begin() + n, copy.get());
    const CnipDatagram decoded = DecodeDatagram({copy.get(), n});
    std::size_t complete = 0;
    for (std::size_t end : ends) complete += end <= n ? 1 : 0;
    EXPECT_EQ(decoded.packets.size(), complete) << n;
    EXPECT_EQ(decoded.error == CnipError::kNone,
              n == 0 || n == ends[0] || n == ends[1] || n == ends[2])
        << n;
  }
}

TEST(CnipPacket, EncodeRefusesExtensionsThatAreNotWholeWords) {
  CnipPacket packet = CnipPacket::Data(kFrame, 1, 0);
  packet.extension = Bytes(6, 0);
  EXPECT_THROW(packet.Encode(), std::invalid_argument);
}

TEST(CnipPacket, DescribeNamesAFrameThatDoesNotDecode) {
  Bytes bad = kFrame;
  bad.back() ^= 0xFF;
  EXPECT_EQ(CnipPacket::Data(bad, 2, 1).Describe(),
            "CN/IP data v1 session=00000002 seq=1 ts=0 frame (bad CRC)");
}

}  // namespace
}  // namespace ostrane::lon
