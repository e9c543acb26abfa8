// Source of the layout: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpPackets.cpp,
// LtIpSendList::build and ::parse, the EIA-852 ("version 2") form.
#include "lon/cnip_send_list.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

TEST(CnipSendList, EncodesItsCountAndAddresses) {
  const Bytes expected{
      0xE1, 0x00, 0x00, 0x40,                          // date-time
      0x01, 0x00, 0x00, 0x00,                          // one address, 0, 0
      0x7F, 0x00, 0x00, 0x01, 0x06, 0x5C, 0x00, 0x00,  // 127.0.0.1:1628
  };
  CnipSendList list;
  list.dateTime = 0xE1000040;
  list.addresses = {{0x7F000001, 1628}};
  EXPECT_EQ(list.Encode(), expected);
  EXPECT_EQ(CnipSendList::Decode(expected), list);
  EXPECT_FALSE(CnipSendList::Decode(Bytes(expected.begin(), expected.end() - 2)));
}

}  // namespace
}  // namespace ostrane::lon
