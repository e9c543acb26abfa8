// Source of the layout: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpPackets.cpp,
// LtIpResponse::build and ::parse; the codes are ACK_OK .. ACK_NOT_SUPPORTED of
// include/LtIpPackets.h.
#include "lon/cnip_acknowledge.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

TEST(CnipAcknowledge, EncodesEightBytes) {
  const Bytes expected{
      0xE1, 0x00, 0x00, 0x60,  // date-time
      0x05,                    // code: not supported
      0x00, 0x07,              // request ID
      0x00,                    // segment ID
  };
  const CnipAcknowledge ack{0xE1000060, CnipAckCode::kNotSupported, 7, 0};
  EXPECT_EQ(ack.Encode(), expected);
  EXPECT_EQ(CnipAcknowledge::Decode(expected), ack);
  EXPECT_FALSE(CnipAcknowledge::Decode(Bytes(expected.begin(), expected.end() - 1)));
}

}  // namespace
}  // namespace ostrane::lon
