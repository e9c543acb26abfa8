// Source of the layouts: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/include/
// LtIpPackets.h (LtIpAddPort, LtIpAddPortDate) and LtIpPackets.cpp (makeTd1970: 70 years with
// 17 leap days between the 1900 and 1970 epochs).
#include "lon/cnip_fields.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

TEST(CnipFields, DateTimeCountsSecondsSince1900) {
  EXPECT_EQ(CnipDateTime(0), 2'208'988'800u);
  EXPECT_EQ(CnipDateTime(1'999), 2'208'988'801u);  // whole seconds, the rest dropped
}

TEST(CnipFields, AddressPortEntriesAreEightAndTwelveBytes) {
  CnipFieldWriter out;
  CnipAddressPort{0x7F000001, 1628}.Put(out);
  CnipDatedMember{0xC0000210, 1629, 0xE1234567}.Put(out);
  const Bytes expected{
      0x7F, 0x00, 0x00, 0x01, 0x06, 0x5C, 0x00, 0x00,  // 127.0.0.1, port 1628, 0
      0xC0, 0x00, 0x02, 0x10, 0x06, 0x5D, 0x00, 0x00,  // 192.0.2.16, port 1629, 0
      0xE1, 0x23, 0x45, 0x67,                          // its routing packet's date-time
  };
  const Bytes bytes = out.Take();
  EXPECT_EQ(bytes, expected);
  CnipFieldReader in(bytes);
  EXPECT_EQ(CnipAddressPort::Get(in), (CnipAddressPort{0x7F000001, 1628}));
  EXPECT_EQ(CnipDatedMember::Get(in), (CnipDatedMember{0xC0000210, 1629, 0xE1234567}));
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.left(), 0u);
}

TEST(CnipFields, ReadingPastTheEndFailsAndYieldsZero) {
  const Bytes bytes{0x12, 0x34, 0x56};
  CnipFieldReader in(bytes);
  EXPECT_EQ(in.Get16(), 0x1234);
  EXPECT_EQ(in.Get16(), 0);
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(in.Get8(), 0);  // stays failed, even where a byte is left
  EXPECT_TRUE(in.GetBytes(1).empty());
}

}  // namespace
}  // namespace ostrane::lon
