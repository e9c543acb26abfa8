// Source of the layout: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpPackets.cpp,
// LtIpChanRouting::build and ::parse; LtIpSubnetNode and LtIpDomain (72 bytes) in
// include/LtIpPackets.h.
#include "lon/cnip_channel_routing.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

const Bytes kFixed{
    0xE1, 0x00, 0x00, 0x30,  // date-time
    0x00, 0x00,              // multicast port
    0x07, 0xD0,              // unicast port 2000
    0x00, 0x00, 0x00, 0x00,  // multicast address
    0x7F, 0x00, 0x00, 0x01,  // unicast address
    0x01, 0x00, 0x00, 0x02,  // UDP, configured, no LonTalk flags, IP node
    0x00, 0x06,              // Neuron ID bytes
    0x00, 0x00,              // 0
    0x00, 0x06,              // subnet/node bytes
    0x00, 0x48,              // domain bytes: one domain
};

CnipChannelRouting Routing() {
  CnipChannelRouting r;
  r.dateTime = 0xE1000030;
  r.unicast = {0x7F000001, 2000};
  r.neuronIds = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
  r.subnetNodes = {{1, 3, 0, 0}};
  CnipRoutingDomain domain;
  domain.subnetMask[0] = 0x02;  // subnet 1
  domain.length = 1;
  domain.id[0] = 0x5A;
  r.domains = {domain};
  return r;
}

TEST(CnipChannelRouting, EncodesNeuronIdsSubnetNodesAndDomainsAfterTheFixedPart) {
  const Bytes bytes = Routing().Encode();
  ASSERT_EQ(bytes.size(), CnipChannelRouting::kFixedSize + 6 + 6 + 72);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 28), kFixed);
  EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.begin() + 40),
            (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66,     // Neuron ID
                   0x01, 0x03, 0x00, 0x00, 0x00, 0x00}));  // subnet 1 node 3, indices 0
  EXPECT_EQ(bytes[40], 0x02);                              // subnet mask, byte 0: subnet 1
  EXPECT_EQ(bytes[40 + 64], 0x01);                         // domain length
  EXPECT_EQ(bytes[40 + 65], 0x00);                         // 0
  EXPECT_EQ(bytes[40 + 66], 0x5A);                         // domain ID
  EXPECT_EQ(CnipChannelRouting::Decode(bytes), Routing());
}

TEST(CnipChannelRouting, RefusesCountsThatAreNotWholeEntriesOrRunPastTheEnd) {
  const Bytes good = Routing().Encode();
  Bytes oddSubnetNodes = good;
  oddSubnetNodes[25] = 0x05;
  Bytes oddDomains = good;
  oddDomains[27] = 0x47;
  const Bytes cut(good.begin(), good.end() - 1);
  for (const Bytes& bytes : {oddSubnetNodes, oddDomains, cut}) {
    EXPECT_FALSE(CnipChannelRouting::Decode(bytes));
  }
}

}  // namespace
}  // namespace ostrane::lon
