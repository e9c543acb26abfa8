#include "lon/frame_builders.h"

#include <gtest/gtest.h>

namespace ostrane::lon {
namespace {

const NeuronId kNid{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
const Bytes kReadMemory{0x6D, 0x01, 0x00, 0x0D, 0x08};

Domain OneByteDomain() {
  return *Domain::FromBytes(Bytes{0x4A});
}

TEST(FrameBuilders, HostFramesExpectOneAnswer) {
  const Address to = Address::ToNeuronId({1, 126}, kNid);
  const Frame request = MakeRequestFrame(to, OneByteDomain(), 3, kReadMemory, true);
  EXPECT_EQ(request.kind, PduKind::kRequest);
  EXPECT_EQ(request.tid, 3);
  EXPECT_EQ(request.deltaBacklog, 1);
  EXPECT_TRUE(request.priority);
  EXPECT_EQ(request.address, to);
  EXPECT_EQ(request.domain, OneByteDomain());
  EXPECT_EQ(request.apdu, kReadMemory);

  const Frame ackd = MakeAckdFrame(Address::ToSubnetNode({1, 126}, {2, 3}), {}, 0x13, kReadMemory);
  EXPECT_EQ(ackd.kind, PduKind::kAckd);
  EXPECT_EQ(ackd.tid, 3);  // four bits only
  EXPECT_EQ(ackd.deltaBacklog, 1);

  const Frame unackd = MakeUnackdFrame(Address::Broadcast({1, 126}), {}, kReadMemory);
  EXPECT_EQ(unackd.kind, PduKind::kUnackd);
  EXPECT_EQ(unackd.deltaBacklog, 0);
}

// An unconfigured device answers a Neuron-ID request from 0/0, in format 2a to the requester,
// in the request's domain and priority, with its TID.
TEST(FrameBuilders, ResponseGoesBackToTheRequesterInFormat2a) {
  const Frame request =
      MakeRequestFrame(Address::ToNeuronId({1, 126}, kNid), OneByteDomain(), 7, kReadMemory, true);
  const Bytes data{0x2D, 0x90, 0x00, 0x01, 0x55, 0x02, 0x04, 0x04, 0x02};
  const Frame response = MakeResponseFrame(request, SubnetNode{}, data);
  EXPECT_EQ(response.kind, PduKind::kResponse);
  EXPECT_EQ(response.tid, 7);
  EXPECT_EQ(response.address, Address::ToSubnetNode({0, 0}, {1, 126}));
  EXPECT_EQ(response.domain, OneByteDomain());
  EXPECT_TRUE(response.priority);
  EXPECT_EQ(response.deltaBacklog, 0);
  EXPECT_EQ(response.apdu, data);
  EXPECT_EQ(Frame::Decode(response.Encode()), response);
}

TEST(FrameBuilders, AckCarriesNoApdu) {
  const Frame ackd =
      MakeAckdFrame(Address::ToSubnetNode({1, 126}, {2, 3}), OneByteDomain(), 9, kReadMemory);
  const Frame ack = MakeAckFrame(ackd, {2, 3});
  EXPECT_EQ(ack.kind, PduKind::kAck);
  EXPECT_EQ(ack.tid, 9);
  EXPECT_EQ(ack.address, Address::ToSubnetNode({2, 3}, {1, 126}));
  EXPECT_TRUE(ack.apdu.empty());
  const Bytes wire = ack.Encode();
  // PPDU, NPDU, 4 address bytes, 1 domain byte, TPDU header, CRC.
  EXPECT_EQ(wire.size(), 10u);
  EXPECT_EQ(wire[7], 0x29);  // TPDU: ack, TID 9
}

}  // namespace
}  // namespace ostrane::lon
