#include "lon/ldv_frame.h"

#include <gtest/gtest.h>

#include "lon/ldv_constants.h"

namespace ostrane::lon {
namespace {

const NeuronId kDevice{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};

// A Read Memory request to a Neuron ID, as the host sends it down.
const Bytes kReadMemory{
    0x12,                                // niCOMM | niTQ
    0x13,                                // length: 3 header + 11 address + 5 data
    0x63,                                // explicit message, request service (3), tag 3
    0x08,                                // explicit address, no completion, not a response
    0x05,                                // data length
    0x02,                                // address type: Neuron ID
    0x00,                                // domain index 0
    0x03,                                // repeat timer 0, retries 3
    0x06,                                // transmit timer 6
    0x00,                                // subnet 0: pass every router
    0x01, 0x02, 0x03, 0x04, 0x05, 0xAB,  // Neuron ID
    0x6D, 0x01, 0x00, 0x0D, 0x08,        // Read Memory, read-only, offset 13, 8 bytes
};

// Its response, as the interface sends it up.
const Bytes kResponse{
    0x16,                                // niCOMM | niRESPONSE
    0x10,                                // length: 14 + 2
    0x63,                                // request service, tag 3
    0x09,                                // explicit address, response
    0x02,                                // data length
    0x02, 0x00, 0x03, 0x06, 0x00,        // source address, not read by the host
    0x01, 0x02, 0x03, 0x04, 0x05, 0xAB,  //
    0x2D, 0x42,                          // Read Memory success, one byte
};

TEST(LdvFrame, RoundTripsMessagesAndLocalCommands) {
  const LdvFrame request =
      LdvFrame::Message(kNiComm | kNiTq, {.service = kLdvServiceRequest, .tag = 3},
                        LdvAddress::ToNeuronId(kDevice, 3, 0, 6), {0x6D, 0x01, 0x00, 0x0D, 0x08});
  EXPECT_EQ(request.Encode(), kReadMemory);
  ASSERT_EQ(LdvFrame::Decode(kReadMemory), request);
  EXPECT_EQ(request.address.neuronId(), kDevice);
  EXPECT_EQ(request.address.retries(), 3);
  EXPECT_EQ(request.address.transmitTimer(), 6);

  const auto response = LdvFrame::Decode(kResponse);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->header.response);
  EXPECT_EQ(response->header.tag, 3);
  EXPECT_EQ(response->data, (Bytes{0x2D, 0x42}));
  EXPECT_EQ(response->Encode(), kResponse);

  const Bytes status{0xE0, 0x04, 0x07, 0x31, 0x01, 0x00};  // niSSTATUS, 4 bytes of data
  const auto local = LdvFrame::Decode(status);
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->IsMessage());
  EXPECT_EQ(local->data, (Bytes{0x07, 0x31, 0x01, 0x00}));
  EXPECT_EQ(LdvFrame::Local(kNiReset).Encode(), (Bytes{0x50, 0x00}));
}

// Every header bit survives a round trip, those the host never sets included (found by the
// fuzzer: a network-variable message type was lost).
TEST(LdvFrame, KeepsEveryHeaderBit) {
  Bytes frame = kReadMemory;
  frame[2] = 0x97;  // network variable, service 0, authenticated, tag 7
  frame[3] = 0xFF;  // every flag, completion code 3
  const auto decoded = LdvFrame::Decode(frame);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->header.networkVariable);
  EXPECT_TRUE(decoded->header.path);
  EXPECT_TRUE(decoded->header.alternatePath);
  EXPECT_TRUE(decoded->header.pool);
  EXPECT_EQ(decoded->Encode(), frame);
}

TEST(LdvFrame, RefusesBrokenFrames) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"command only", {0x50}},
      {"length too long", {0x50, 0x01}},
      {"length too short", {0x50, 0x00, 0x00}},
      {"message without its address", {0x12, 0x03, 0x60, 0x08, 0x00}},
  };
  for (const auto& c : cases) EXPECT_FALSE(LdvFrame::Decode(c.bytes)) << c.what;
  Bytes headerDisagrees = kReadMemory;
  headerDisagrees[4] = 0x04;  // the header's data length says 4, the frame carries 5
  EXPECT_FALSE(LdvFrame::Decode(headerDisagrees));
}

TEST(LdvFrame, DataThatDoesNotFitTheLengthByteThrows) {
  const LdvFrame tooLong = LdvFrame::Message(kNiComm | kNiTq, {}, {}, Bytes(kLdvMaxData + 1, 0));
  EXPECT_THROW(tooLong.Encode(), std::length_error);
  EXPECT_NO_THROW(LdvFrame::Message(kNiComm | kNiTq, {}, {}, Bytes(kLdvMaxData, 0)).Encode());
}

TEST(LdvFrame, DescribesItself) {
  EXPECT_EQ(LdvFrame::Decode(kReadMemory)->Describe(),
            "ldv 12 req tag 3 nid 0102030405AB retries 3 tx 6 data 6D 01 00 0D 08");
  EXPECT_EQ(LdvFrame::Local(kNiStatus).Describe(), "ldv E0");
}

}  // namespace
}  // namespace ostrane::lon
