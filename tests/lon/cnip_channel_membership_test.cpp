// Source of the layout: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpPackets.cpp,
// LtIpChanMembers::build and ::parse, entries as LtIpAddPortDate (include/LtIpPackets.h).
#include "lon/cnip_channel_membership.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

const Bytes kMembership{
    0xE1, 0x00, 0x00, 0x20,  // date-time
    0x00, 0x00, 0x00, 0x00,  // send-list date-time
    0x00, 0x00, 0x00, 0x00,  // 0 (was the registration date-time)
    0x00, 0x02,              // two members
    0x00, 0x00,              // 0
    0x7F, 0x00, 0x00, 0x01, 0x06, 0x5C, 0x00, 0x00, 0xE1, 0x00, 0x00, 0x11,  // 127.0.0.1:1628
    0x7F, 0x00, 0x00, 0x01, 0x07, 0xD0, 0x00, 0x00, 0xE1, 0x00, 0x00, 0x12,  // 127.0.0.1:2000
};

TEST(CnipChannelMembership, EncodesTheListAfterItsCount) {
  CnipChannelMembership m;
  m.dateTime = 0xE1000020;
  m.members = {{0x7F000001, 1628, 0xE1000011}, {0x7F000001, 2000, 0xE1000012}};
  EXPECT_EQ(m.Encode(), kMembership);
  EXPECT_EQ(CnipChannelMembership::Decode(kMembership), m);
}

TEST(CnipChannelMembership, RefusesAListShorterThanItsCount) {
  EXPECT_FALSE(CnipChannelMembership::Decode(Bytes(kMembership.begin(), kMembership.end() - 1)));
  EXPECT_FALSE(CnipChannelMembership::Decode(Bytes(kMembership.begin(), kMembership.begin() + 15)));
}

}  // namespace
}  // namespace ostrane::lon
