// Source of the layout: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpPackets.cpp,
// LtIpRequest::build and ::parse.
#include "lon/cnip_request.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

TEST(CnipRequest, EncodesSixteenBytes) {
  const Bytes expected{
      0xE1, 0x00, 0x00, 0x50,  // date-time
      0x00,                    // reason: normal
      0x03, 0xE9,              // request ID 1001
      0x00,                    // segment ID
      0x00, 0x00, 0x00, 0x00,  // since date-time
      0x7F, 0x00, 0x00, 0x01,  // the member asked about
  };
  const CnipRequest request{0xE1000050, 0, 1001, 0, 0, 0x7F000001};
  EXPECT_EQ(request.Encode(), expected);
  EXPECT_EQ(CnipRequest::Decode(expected), request);
  EXPECT_FALSE(CnipRequest::Decode(Bytes(expected.begin(), expected.end() - 1)));
}

}  // namespace
}  // namespace ostrane::lon
