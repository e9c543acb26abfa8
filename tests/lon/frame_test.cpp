#include "lon/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lon/crc16.h"

namespace ostrane::lon {
namespace {

const NeuronId kNid{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};

Bytes WithCrc(Bytes body) {
  const std::uint16_t crc = Crc16(body);
  body.push_back(static_cast<std::uint8_t>(crc >> 8));
  body.push_back(static_cast<std::uint8_t>(crc));
  return body;
}

Domain Dom(std::initializer_list<std::uint8_t> bytes) {
  return *Domain::FromBytes(std::vector<std::uint8_t>(bytes));
}

Frame Make(Address address, Domain domain, PduKind kind, std::uint8_t tid, Bytes apdu) {
  Frame f;
  f.address = address;
  f.domain = domain;
  f.kind = kind;
  f.tid = tid;
  f.apdu = std::move(apdu);
  return f;
}

// The read-memory request of docs/wire-format.md, written out to the last CRC byte.
TEST(Frame, WorkedExampleEncodesByteForByte) {
  const Bytes expected = {
      0x01,        // PPDU: normal priority, delta backlog 1
      0x1C,        // NPDU: version 0, SPDU, Neuron ID, domain length 0
      0x01, 0xFE,  // source subnet 1, node 0x80 | 126
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB,  // dest subnet 0, Neuron ID
      0x03,                                      // SPDU: request, TID 3
      0x6D, 0x01, 0x00, 0x0D, 0x08,              // Read Memory, read-only relative, 0x000D, 8 bytes
      0xCC, 0x7B,                                // CRC-16, high byte first
  };
  Frame f = Make(Address::ToNeuronId({1, 126}, kNid), {}, PduKind::kRequest, 3,
                 {0x6D, 0x01, 0x00, 0x0D, 0x08});
  f.deltaBacklog = 1;
  EXPECT_EQ(f.Encode(), expected);
  EXPECT_EQ(f.EncodedSize(), expected.size());
  EXPECT_EQ(Frame::Decode(expected), f);
  EXPECT_EQ(f.Describe(),
            "SPDU request tid=3 from 1/126 to nid 0102030405AB dom[] apdu 6D 01 00 0D 08 bl=1");
}

struct RoundTripCase {
  std::string name;
  Bytes body;  // the frame without its CRC
  Frame frame;
  std::string description;
};

Frame WithPpdu(Frame f, bool priority, bool alt, std::uint8_t backlog) {
  f.priority = priority;
  f.alternatePath = alt;
  f.deltaBacklog = backlog;
  return f;
}

Frame Authenticated(Frame f) {
  f.authenticated = true;
  return f;
}

std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"ResponseSubnetNodeDomain1",
       {
           0x00,              // PPDU
           0x18,              // NPDU: SPDU, subnet/node, domain length code 0
           0x00, 0x80,        // source 0/0 (selector set)
           0x01, 0xFE,        // dest subnet 1, node 126 (bit 7 set)
           0x23,              // SPDU: response, TID 3
           0x2D, 0x90, 0x00,  // Read Memory success + data
       },
       Make(Address::ToSubnetNode({0, 0}, {1, 126}), {}, PduKind::kResponse, 3, {0x2D, 0x90, 0x00}),
       "SPDU response tid=3 from 0/0 to 1/126 dom[] apdu 2D 90 00"},
      {"AckDomain3Priority",
       {
           0x80,              // PPDU: priority
           0x0A,              // NPDU: TPDU, subnet/node, domain length code 2 (3 bytes)
           0x04, 0x85,        // source 4/5
           0x01, 0xFE,        // dest 1/126
           0x11, 0x22, 0x33,  // domain
           0x25,              // TPDU: ack, TID 5
       },
       WithPpdu(Make(Address::ToSubnetNode({4, 5}, {1, 126}), Dom({0x11, 0x22, 0x33}),
                     PduKind::kAck, 5, {}),
                true, false, 0),
       "TPDU ack tid=5 from 4/5 to 1/126 dom[112233] prio"},
      {"AuthenticatedAckdDomain6",
       {
           0x01,                                // PPDU: backlog 1
           0x0B,                                // NPDU: TPDU, subnet/node, 6-byte domain
           0x01, 0xFE,                          // source 1/126
           0x02, 0x83,                          // dest 2/3
           0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,  // domain
           0x8F,                                // TPDU: auth, ackd, TID 15
           0x6C, 0x01,                          // Set Node Mode on-line
       },
       WithPpdu(Authenticated(Make(Address::ToSubnetNode({1, 126}, {2, 3}),
                                   Dom({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}), PduKind::kAckd, 15,
                                   {0x6C, 0x01})),
                false, false, 1),
       "TPDU ackd auth tid=15 from 1/126 to 2/3 dom[A1A2A3A4A5A6] apdu 6C 01 bl=1"},
      {"UnackdBroadcastDomainWide",
       {
           0x0F,        // PPDU: backlog 15
           0x31,        // NPDU: APDU, broadcast, domain length code 1
           0x01, 0xFE,  // source 1/126
           0x00,        // dest subnet 0: the whole domain
           0x4A,        // domain
           0x51,        // Query Status
       },
       WithPpdu(Make(Address::Broadcast({1, 126}), Dom({0x4A}), PduKind::kUnackd, 0, {0x51}), false,
                false, 15),
       "APDU from 1/126 to domain dom[4A] apdu 51 bl=15"},
      {"UnackdBroadcastToSubnet",
       {
           0x00,        // PPDU
           0x30,        // NPDU: APDU, broadcast, domain length 0
           0x01, 0xFE,  // source 1/126
           0x07,        // dest subnet 7
           0x80, 0x01,  // network variable header
       },
       Make(Address::Broadcast({1, 126}, 7), {}, PduKind::kUnackd, 0, {0x80, 0x01}),
       "APDU from 1/126 to subnet 7 dom[] apdu 80 01"},
      {"UnackdRepeatGroup",
       {
           0x40,        // PPDU: alternate path
           0x05,        // NPDU: TPDU, group, domain length code 1
           0x03, 0x81,  // source 3/1
           0x09,        // group 9
           0x00,        // domain 00 (one byte, not the empty domain)
           0x17,        // TPDU: unackd-repeat, TID 7
           0x01, 0x02,  // application message
       },
       WithPpdu(
           Make(Address::Group({3, 1}, 9), Dom({0x00}), PduKind::kUnackdRepeat, 7, {0x01, 0x02}),
           false, true, 0),
       "TPDU unackd-rpt tid=7 from 3/1 to group 9 dom[00] apdu 01 02 alt"},
      {"GroupAck",
       {
           0x00,        // PPDU
           0x08,        // NPDU: TPDU, format 2, domain length 0
           0x02, 0x04,  // source 2/4, selector clear: format 2b
           0x01, 0x7E,  // dest 1/126
           0x09, 0x03,  // group 9, member 3
           0x2A,        // TPDU: ack, TID 10
       },
       Make(Address::GroupAck({2, 4}, {1, 126}, 9, 3), {}, PduKind::kAck, 10, {}),
       "TPDU ack tid=10 from 2/4 to 1/126 group 9 member 3 dom[]"},
      {"ReminderCarriesItsMemberList",
       {
           0x00,              // PPDU
           0x04,              // NPDU: TPDU, group, domain length 0
           0x01, 0xFE,        // source 1/126
           0x09,              // group 9
           0x42,              // TPDU: reminder, TID 2
           0x02, 0xFF, 0x01,  // length 2, member list
       },
       Make(Address::Group({1, 126}, 9), {}, PduKind::kTransportReminder, 2, {0x02, 0xFF, 0x01}),
       "TPDU reminder tid=2 from 1/126 to group 9 dom[] apdu 02 FF 01"},
      {"SessionRemMsg",
       {
           0x00,                    // PPDU
           0x14,                    // NPDU: SPDU, group, domain length 0
           0x01, 0xFE,              // source 1/126
           0x09,                    // group 9
           0x54,                    // SPDU: rem/msg, TID 4
           0x01, 0x0F, 0x6D, 0x00,  // length 1, member list, APDU
       },
       Make(Address::Group({1, 126}, 9), {}, PduKind::kSessionRemMsg, 4, {0x01, 0x0F, 0x6D, 0x00}),
       "SPDU rem/msg tid=4 from 1/126 to group 9 dom[] apdu 01 0F 6D 00"},
      {"AuthPduKeptOpaque",
       {
           0x00,                                            // PPDU
           0x2C,                                            // NPDU: AuthPDU, Neuron ID, dom 0
           0x00, 0x80,                                      // source 0/0
           0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB,        // dest subnet 0, Neuron ID
           0xE3,                                            // fmt 3, reply, TID 3
           0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // reply
       },
       Make(Address::ToNeuronId({0, 0}, kNid), {}, PduKind::kAuth, 0,
            {0xE3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
       "AuthPDU from 0/0 to nid 0102030405AB dom[] pdu E3 11 22 33 44 55 66 77 88"},
      {"NeuronIdThroughRouters",
       {
           0xBF,                                      // PPDU: priority, backlog 63
           0x1E,                                      // NPDU: SPDU, Neuron ID, 3-byte domain
           0x01, 0xFE,                                // source 1/126
           0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB,  // dest subnet 5, Neuron ID
           0xC0, 0xFF, 0xEE,                          // domain
           0x00,                                      // SPDU: request, TID 0
           0x51,                                      // Query Status
       },
       WithPpdu(Make(Address::ToNeuronId({1, 126}, kNid, 5), Dom({0xC0, 0xFF, 0xEE}),
                     PduKind::kRequest, 0, {0x51}),
                true, false, 63),
       "SPDU request tid=0 from 1/126 to nid 0102030405AB via subnet 5 dom[C0FFEE] apdu 51 bl=63 "
       "prio"},
  };
}

class FrameRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FrameRoundTrip, DecodesEncodesAndDescribes) {
  const RoundTripCase& c = GetParam();
  const Bytes wire = WithCrc(c.body);
  FrameError error = FrameError::kTooShort;
  const auto decoded = Frame::Decode(wire, error);
  ASSERT_TRUE(decoded) << Describe(error);
  EXPECT_EQ(error, FrameError::kNone);
  EXPECT_EQ(*decoded, c.frame);
  EXPECT_EQ(c.frame.Encode(), wire);
  EXPECT_EQ(c.frame.EncodedSize(), wire.size());
  EXPECT_EQ(c.frame.Describe(), c.description);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameRoundTrip, testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Frame, AppendToAddsAfterWhatTheBufferHolds) {
  const Frame f = RoundTripCases()[0].frame;
  Bytes buffer = {0xAA, 0xBB};
  f.AppendTo(buffer);
  Bytes expected = {0xAA, 0xBB};
  const Bytes encoded = f.Encode();
  expected.insert(expected.end(), encoded.begin(), encoded.end());
  EXPECT_EQ(buffer, expected);
}

// Other stacks leave bit 7 of a 2a destination node clear or set; the node is bits 6..0 only.
TEST(Frame, DestinationNodeHighBitIsIgnored) {
  const auto f = Frame::Decode(WithCrc({0x00, 0x18, 0x00, 0x80, 0x01, 0x7E, 0x23, 0x2D}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->address.destination, (SubnetNode{1, 126}));
}

TEST(Frame, EncodeRefusesADomainLengthWithNoCode) {
  Frame f = RoundTripCases()[0].frame;
  f.domain.length = 2;
  EXPECT_THROW(f.Encode(), std::invalid_argument);
}

struct BadFrameCase {
  std::string name;
  Bytes bytes;
  FrameError error;
};

std::vector<BadFrameCase> BadFrameCases() {
  return {
      {"Empty", {}, FrameError::kTooShort},
      {"OnlyCrc", {0x12, 0x34}, FrameError::kTooShort},
      {"ShortFrameWithoutCrc", {0x00, 0x18, 0x00, 0x80}, FrameError::kBadCrc},
      {"CorruptedByte",
       [] {
         Bytes b = WithCrc({0x01, 0x1C, 0x01, 0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB, 0x03,
                            0x6D, 0x01, 0x00, 0x0D, 0x08});
         b[12] ^= 0x01;
         return b;
       }(),
       FrameError::kBadCrc},
      {"CrcByteOrderSwapped",
       {0x01, 0x1C, 0x01, 0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB, 0x03, 0x6D, 0x01, 0x00,
        0x0D, 0x08, 0x7B, 0xCC},
       FrameError::kBadCrc},
      // Version 1 (IP encapsulation) and 2 (12-bit TIDs) are not ours.
      {"Version1", WithCrc({0x00, 0x58, 0x00, 0x80, 0x01, 0xFE, 0x23, 0x2D}),
       FrameError::kBadVersion},
      {"Version2", WithCrc({0x00, 0x98, 0x00, 0x80, 0x01, 0xFE, 0x23, 0x2D}),
       FrameError::kBadVersion},
      {"NoAddress", WithCrc({0x00, 0x18}), FrameError::kTruncatedAddress},
      {"SubnetNodeCutShort", WithCrc({0x00, 0x18, 0x00, 0x80, 0x01}),
       FrameError::kTruncatedAddress},
      {"GroupAckCutShort", WithCrc({0x00, 0x08, 0x00, 0x00, 0x01, 0xFE, 0x09}),
       FrameError::kTruncatedAddress},
      {"NeuronIdCutShort", WithCrc({0x00, 0x1C, 0x01, 0xFE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}),
       FrameError::kTruncatedAddress},
      {"DomainCutShort", WithCrc({0x00, 0x1B, 0x00, 0x80, 0x01, 0xFE, 0xA1, 0xA2, 0xA3}),
       FrameError::kTruncatedDomain},
      {"SpduWithoutHeader", WithCrc({0x00, 0x18, 0x00, 0x80, 0x01, 0xFE}),
       FrameError::kMissingPduHeader},
      {"AuthPduEmpty", WithCrc({0x00, 0x28, 0x00, 0x80, 0x01, 0xFE}),
       FrameError::kMissingPduHeader},
      {"TpduType3", WithCrc({0x00, 0x08, 0x00, 0x80, 0x01, 0xFE, 0x33, 0x01}),
       FrameError::kBadPduType},
      {"SpduType1", WithCrc({0x00, 0x18, 0x00, 0x80, 0x01, 0xFE, 0x13, 0x01}),
       FrameError::kBadPduType},
      {"RequestWithoutApdu", WithCrc({0x00, 0x18, 0x01, 0xFE, 0x00, 0x80, 0x03}),
       FrameError::kMissingApdu},
      {"UnackdWithoutApdu", WithCrc({0x00, 0x38, 0x01, 0xFE, 0x00, 0x80}),
       FrameError::kMissingApdu},
  };
}

class FrameDecodeError : public testing::TestWithParam<BadFrameCase> {};

TEST_P(FrameDecodeError, IsRefusedWithItsReason) {
  FrameError error = FrameError::kNone;
  EXPECT_FALSE(Frame::Decode(GetParam().bytes, error));
  EXPECT_EQ(error, GetParam().error) << Describe(error);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameDecodeError, testing::ValuesIn(BadFrameCases()),
                         [](const auto& info) { return info.param.name; });

// Decode must stay inside its input whatever it is given (the sanitizers watch) and whatever it
// accepts must survive encode and decode unchanged. Every prefix and every single-byte change
// of the table's frames is tried, with the CRC made right so that decoding goes past it.
TEST(Frame, DecodeOfDamagedFramesIsSafeAndStable) {
  int accepted = 0;
  auto check = [&](const Bytes& body) {
    for (const Bytes& input : {body, WithCrc(body)}) {
      // Exact-size heap copy so that any overread hits the sanitizer's red zone.
      const auto copy = std::make_unique<std::uint8_t[]>(input.size() + 1);
      std::copy(input.begin(), input.end(), copy.get());
      const auto frame = Frame::Decode(std::span<const std::uint8_t>(copy.get(), input.size()));
      if (!frame) continue;
      ++accepted;
      const auto again = Frame::Decode(frame->Encode());
      ASSERT_TRUE(again) << frame->Describe();
      EXPECT_EQ(*again, *frame) << frame->Describe();
    }
  };
  for (const RoundTripCase& c : RoundTripCases()) {
    for (std::size_t n = 0; n <= c.body.size(); ++n)
      check(Bytes(c.body.begin(), c.body.begin() + n));
    for (std::size_t i = 0; i < c.body.size(); ++i) {
      for (std::uint8_t mask : {0x01, 0x0C, 0x30, 0x80, 0xFF}) {
        Bytes damaged = c.body;
        damaged[i] ^= mask;
        check(damaged);
      }
    }
  }
  EXPECT_GT(accepted, 100);  // the damage does reach the decoder's later stages
}

}  // namespace
}  // namespace ostrane::lon
