// The host's end of the MIP/U50 link, byte for byte. Every case names the public source of the
// bytes it expects:
//   [G]  IzoT U60 DIN Network Interface User's Guide, 005-1003-01A, pages 20-27;
//   [K]  github izot/lon-driver, u50/U50Link.c and u50/include/U50Defs.h;
//   [S]  github izot/lon-stack-dx, lon_usb/lon_usb_link.c.
// The interface's end is tested against this one in tests/sim/mip_link_test.cpp.
#include "lon/usb_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrane::lon {
namespace {

using namespace std::chrono_literals;

// The LDV frame used by the cases: command 0x12, a three-byte body with a flag byte in it.
const Bytes kLdv{0x12, 0x03, 0x7E, 0x01, 0x02};

struct Step {
  enum Kind : std::uint8_t { kMessage, kShort, kResync, kIn, kWait } kind;
  Bytes bytes;     // kMessage: the LDV frame; kShort: the command; kIn: bytes from the interface
  Micros wait{0};  // kWait
  Bytes expected;  // what the host writes after the step
};

Step Queue(const Bytes& frame, Bytes expected) {
  return {Step::kMessage, frame, {}, expected};
}
Step Short(std::uint8_t command, Bytes expected) {
  return {Step::kShort, {command}, {}, expected};
}
Step Resync(Bytes expected) {
  return {Step::kResync, {}, {}, expected};
}
Step In(Bytes bytes, Bytes expected) {
  return {Step::kIn, bytes, {}, expected};
}
Step Wait(Micros wait, Bytes expected) {
  return {Step::kWait, {}, wait, expected};
}

struct Case {
  const char* what;  // and its source
  std::vector<Step> steps;
  std::vector<Bytes> delivered;           // LDV frames the host takes from the interface
  std::vector<std::uint8_t> shorts = {};  // short commands it takes
  bool idle = true;                       // nothing left to send at the end
  bool synchronised = false;
  UsbLinkSettings settings = {};
};

const Bytes kMsgReq{0x7E, 0x03, 0x00, 0x7F};
const Bytes kNullAck{0x7E, 0x10, 0x00, 0x72};
// CpMsg seq 1, one message, then the message: length 4 counts the command [G p.22; K: LDV length
// + 1], the flag in the body is doubled [G p.21; K smpDlMsgNow], checksum 0x69.
const Bytes kCpMsgAndMessage{0x7E, 0x22, 0x01, 0x5F, 0x04, 0x12, 0x7E, 0x7E, 0x01, 0x02, 0x69};
const Bytes kMsgAck{0x7E, 0x04, 0x00, 0x7E};
// CpMsg seq 1 and the status query: niNETMGMT|niTQ, request with tag 15, explicit address all
// zero, Query Status [K u50/U50Link.c msgNdStatus]; length 0x10 counts the command.
const Bytes kCpMsgAndStatusQuery{0x7E, 0x22, 0x01, 0x5F, 0x10, 0x22, 0x6F, 0x08, 0x01, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51, 0x05};

std::vector<Case> Cases() {
  UsbLinkSettings quickRejects;
  quickRejects.rejectLimit = 100ms;
  return {
      {"resync answered by a plain CpNull opens the link [G p.25: the U60 always responds with "
       "a CpNull]",
       {Resync({0x7E, 0x07, 0x00, 0x7B}), In({0x7E, 0x00, 0x00, 0x82}, {})},
       {},
       {},
       true,
       true},
      {"a message: CpMsgReq, then CpMsgAck whose checksum is 0x7E and is no escape [G p.21, "
       "p.23; K smpDlCpNow]; CpMsg carries 1 in param [G p.23; K]",
       {Queue(kLdv, kMsgReq), In({0x7E, 0x04, 0x00, 0x7E}, kCpMsgAndMessage), In(kNullAck, {})},
       {}},
      {"the ack of a message rides on the interface's next CpMsg, which is also a new message "
       "sent without CpMsgReq [G p.23-25]",
       {Queue(kLdv, kMsgReq), In({0x7E, 0x04, 0x00, 0x7E}, kCpMsgAndMessage),
        In({0x7E, 0x32, 0x01, 0x4F, 0x05, 0xE0, 0x00, 0xA3, 0x00, 0x00, 0x78}, kNullAck)},
       {{0xE0, 0x04, 0x00, 0xA3, 0x00, 0x00}}},
      {"a short command: CpNiCmdShort with the command in param, sequence 0 [G p.25; K "
       "smpDlCpNow], done by the ack on the status message that answers it",
       {Short(0xE0, {0x7E, 0x06, 0xE0, 0x9C}),
        In({0x7E, 0x32, 0x01, 0x4F, 0x05, 0xE0, 0x07, 0xA0, 0x01, 0x02, 0x71}, kNullAck)},
       {{0xE0, 0x04, 0x07, 0xA0, 0x01, 0x02}}},
      {"an uplink CpMsg nobody asked for is taken and acknowledged [G p.23]",
       {In({0x7E, 0x22, 0x01, 0x5F, 0x04, 0x12, 0x7E, 0x7E, 0x01, 0x02, 0x69}, kNullAck)},
       {kLdv}},
      {"the same sequence number again is a repeat: acknowledged, not delivered twice [G p.21]",
       {In(kCpMsgAndMessage, kNullAck), In(kCpMsgAndMessage, kNullAck)},
       {kLdv}},
      {"an owed ack rides on the host's next packet, here the CpMsgReq of the next message "
       "[G p.23-25]",
       {Short(0xE0, {0x7E, 0x06, 0xE0, 0x9C}), Queue(kLdv, {}),
        In({0x7E, 0x32, 0x01, 0x4F, 0x05, 0xE0, 0x00, 0xA3, 0x00, 0x00, 0x78},
           {0x7E, 0x13, 0x00, 0x6F})},
       {{0xE0, 0x04, 0x00, 0xA3, 0x00, 0x00}},
       {},
       false},
      {"the next sequence number is a new message [G p.21]",
       {In(kCpMsgAndMessage, kNullAck), In({0x7E, 0x42, 0x01, 0x3F, 0x01, 0x50, 0xAF}, kNullAck)},
       {kLdv, {0x50, 0x00}}},
      {"an uplink niRESET as a short command in the middle of a message [S; K "
       "smpCodePacketRxd]",
       {Queue(kLdv, kMsgReq), In({0x7E, 0x06, 0x50, 0x2C}, kNullAck)},
       {},
       {0x50},
       false},
      {"an extended length: 0xFF and two bytes, high first [G p.22; byte order our reading]",
       {In({0x7E, 0x22, 0x01, 0x5F, 0xFF, 0x00, 0x03, 0x50, 0x01, 0x02, 0xAB}, kNullAck)},
       {{0x50, 0x02, 0x01, 0x02}}},
      {"a message with a bad checksum gets CpFail, without ack [G p.24; K smpDlCpNow]",
       {In({0x7E, 0x22, 0x01, 0x5F, 0x01, 0x50, 0x00}, {0x7E, 0x01, 0x00, 0x81})},
       {}},
      {"a broken code packet gets no answer [G p.21]", {In({0x7E, 0x22, 0x01, 0x00}, {})}, {}},
      {"after two silent tries the link resynchronises with a status query, then tries the "
       "message again with the next sequence number [K smpWriteService: 'ACK timeout limit, "
       "requesting status', msgNdStatus]",
       {Queue(kLdv, kMsgReq), Wait(300ms, kMsgReq), Wait(300ms, kMsgReq),
        In(kMsgAck, kCpMsgAndStatusQuery), In(kNullAck, kMsgReq),
        In(kMsgAck, {0x7E, 0x42, 0x01, 0x3F, 0x04, 0x12, 0x7E, 0x7E, 0x01, 0x02, 0x69}),
        In(kNullAck, {})},
       {}},
      {"a synchronised link quiet for 5 s sends the status query to keep it alive [K "
       "SMP_MSECS_KA, smpDlPig]",
       {Resync({0x7E, 0x07, 0x00, 0x7B}), In({0x7E, 0x00, 0x00, 0x82}, {}), Wait(4'999ms, {}),
        Wait(1ms, kMsgReq), In(kMsgAck, kCpMsgAndStatusQuery), In(kNullAck, {})},
       {},
       {},
       true,
       true},
      {"CpFail makes the host send the message again [G p.24]",
       {Queue(kLdv, kMsgReq), In({0x7E, 0x04, 0x00, 0x7E}, kCpMsgAndMessage),
        In({0x7E, 0x01, 0x00, 0x81}, kCpMsgAndMessage), In(kNullAck, {})},
       {}},
      {"after CpMsgReject the host asks again [G p.24]; after the reject limit it resets the "
       "interface with niRESET and drops the message [K: 10 s, smpResetNI; S]",
       {Queue(kLdv, kMsgReq), In({0x7E, 0x05, 0x00, 0x7D}, {}), Wait(20ms, kMsgReq),
        In({0x7E, 0x05, 0x00, 0x7D}, {}), Wait(100ms, kMsgReq),
        In({0x7E, 0x05, 0x00, 0x7D}, {0x7E, 0x06, 0x50, 0x2C}), In(kNullAck, {})},
       {},
       {},
       true,
       false,
       quickRejects},
  };
}

TEST(UsbLinkHost, ByteCases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    UsbLink host(c.settings);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::kMessage:
          host.QueueMessage(step.bytes);
          break;
        case Step::kShort:
          host.QueueShortCommand(step.bytes.front());
          break;
        case Step::kResync:
          host.QueueResync();
          break;
        case Step::kIn:
          host.Receive(step.bytes, clock.Now());
          break;
        case Step::kWait:
          clock.Advance(step.wait);
          break;
      }
      host.Poll(clock.Now());
      EXPECT_EQ(host.TakeOutput(), step.expected);
    }
    std::vector<Bytes> delivered;
    while (auto m = host.TakeMessage()) delivered.push_back(*m);
    std::vector<std::uint8_t> shorts;
    while (auto s = host.TakeShortCommand()) shorts.push_back(*s);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(shorts, c.shorts);
    EXPECT_EQ(host.idle(), c.idle);
    EXPECT_EQ(host.synchronised(), c.synchronised);
  }
}

TEST(UsbLinkCodec, MessagesOnTheWire) {
  // [K smpDlMsgNow]: firmware up to 0xA0 mishandles a length byte of 0x7E; the driver adds a
  // zero byte, so the length byte becomes 0x7F.
  Bytes frame{0x12, 0x7D};
  frame.resize(0x7F, 0x00);
  const Bytes padded = EncodeLinkMessage(frame, true);
  EXPECT_EQ(padded[0], 0x7F);
  EXPECT_EQ(padded.size(), 0x7F + 2u);
  const Bytes plain = EncodeLinkMessage(frame, false);
  EXPECT_EQ((Bytes{plain[0], plain[1]}), (Bytes{0x7E, 0x7E}));  // the length byte doubled
  // The host sends one-byte lengths only: 0xFE is the last; 0xFF would announce the extended form.
  Bytes longest{0x12, 0xFD};
  longest.resize(0xFF, 0x01);
  EXPECT_EQ(EncodeLinkMessage(longest)[0], 0xFE);
  Bytes tooLong{0x12, 0xFE};
  tooLong.resize(0x100, 0x01);
  EXPECT_THROW(EncodeLinkMessage(tooLong), std::length_error);
}

TEST(UsbLinkHost, SilenceUsesUpTheAttemptsThenGivesUp) {
  ManualClock clock;
  UsbLink host;
  host.QueueMessage(kLdv);
  host.QueueResync();
  for (int i = 0; i < 50; ++i) {
    host.Poll(clock.Now());
    host.TakeOutput();
    clock.Advance(100ms);
  }
  EXPECT_EQ(host.failedItems(), 2u);
  EXPECT_TRUE(host.idle());
  EXPECT_FALSE(host.synchronised());
  EXPECT_EQ(host.counters().retries, 2u * 5u);  // six tries each
}

TEST(UsbLinkHost, InterByteSilenceBreaksAMessage) {
  ManualClock clock;
  UsbLink host;
  host.Receive(Bytes{0x7E, 0x22, 0x01, 0x5F, 0x04, 0x12}, clock.Now());
  clock.Advance(41ms);  // [G p.26: 40 ms between bytes]
  host.Poll(clock.Now());
  EXPECT_EQ(host.TakeOutput(), (Bytes{0x7E, 0x01, 0x00, 0x81}));
  EXPECT_EQ(host.counters().brokenMessages, 1u);
  EXPECT_FALSE(host.TakeMessage());
}

}  // namespace
}  // namespace ostrane::lon
