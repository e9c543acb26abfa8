// The interface's end of the MIP/U50 link, byte for byte, each case with the public source of
// the interface behaviour it expects:
//   [G]  IzoT U60 DIN Network Interface User's Guide, 005-1003-01A, pages 20-27;
//   [K]  github izot/lon-driver, u50/U50Link.c; [S] github izot/lon-stack-dx,
//        lon_usb/lon_usb_link.c.
#include "sim/mip_link.h"

#include <gtest/gtest.h>

namespace ostrane::sim {
namespace {

using namespace std::chrono_literals;
using lon::Bytes;

struct Exchange {
  Bytes in;        // from the host
  Bytes expected;  // what the interface writes after it
};

struct Case {
  const char* what;
  std::vector<Exchange> exchanges;
  std::vector<Bytes> taken = {};  // LDV frames the interface takes
  std::optional<std::uint8_t> shortCommand = {};
  bool busy = false;
};

const Bytes kMsgReq{0x7E, 0x03, 0x00, 0x7F};
const Bytes kMsgAck{0x7E, 0x04, 0x00, 0x7E};  // its checksum is the flag, sent as is
const Bytes kNullAck{0x7E, 0x10, 0x00, 0x72};
// CpMsg seq 1 and a niRESET frame: length 1 counts the command [G p.22].
const Bytes kResetMessage{0x7E, 0x22, 0x01, 0x5F, 0x01, 0x50, 0xAF};

std::vector<Case> Cases() {
  return {
      {"CpResync is answered by a plain CpNull [G p.25]",
       {{{0x7E, 0x07, 0x00, 0x7B}, {0x7E, 0x00, 0x00, 0x82}}}},
      {"CpMsgReq gets CpMsgAck without the ack bit; the message is acknowledged by CpNull+ack "
       "[G p.23-24]",
       {{kMsgReq, kMsgAck}, {kResetMessage, kNullAck}},
       {{0x50, 0x00}}},
      {"a repeated CpMsg is acknowledged and dropped [G p.21]",
       {{kMsgReq, kMsgAck}, {kResetMessage, kNullAck}, {kResetMessage, kNullAck}},
       {{0x50, 0x00}}},
      {"no buffer: CpMsgReject [G p.24]", {{kMsgReq, {0x7E, 0x05, 0x00, 0x7D}}}, {}, {}, true},
      {"a CpMsg nobody granted is rejected [G p.23]", {{kResetMessage, {0x7E, 0x05, 0x00, 0x7D}}}},
      {"a broken message gets CpFail [G p.24]",
       {{kMsgReq, kMsgAck},
        {{0x7E, 0x22, 0x01, 0x5F, 0x01, 0x50, 0x00}, {0x7E, 0x01, 0x00, 0x81}}}},
      {"a second CpNiCmdShort before the first is handled overwrites it [K; S]",
       {{{0x7E, 0x06, 0xE0, 0x9C, 0x7E, 0x06, 0x50, 0x2C}, kNullAck}},
       {},
       0x50},
  };
}

TEST(MipLinkInterface, ByteCases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    lon::ManualClock clock;
    MipLink link;
    link.SetBufferFree([&] { return !c.busy; });
    for (const Exchange& e : c.exchanges) {
      link.Receive(e.in, clock.Now());
      link.Poll(clock.Now());
      EXPECT_EQ(link.TakeOutput(), e.expected);
      clock.Advance(1ms);
    }
    std::vector<Bytes> taken;
    while (auto t = link.TakeMessage()) taken.push_back(t->frame);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(link.TakeShortCommand(), c.shortCommand);
  }
}

TEST(MipLinkInterface, SendsUpUnaskedAndWaitsForTheAck) {
  lon::ManualClock clock;
  MipLink link;
  link.Receive(kMsgReq, clock.Now());
  link.Receive(kResetMessage, clock.Now());
  // The answer goes up at once, carrying the ack of the host's message [G p.23-25].
  link.SendMessage(Bytes{0x50, 0x00});
  link.Poll(clock.Now());
  EXPECT_EQ(link.TakeOutput(), (Bytes{0x7E, 0x04, 0x00, 0x7E,  // CpMsgAck
                                      0x7E, 0x32, 0x01, 0x4F,  // CpMsg seq 1 with the ack
                                      0x01, 0x50, 0xAF}));
  EXPECT_FALSE(link.uplinkIdle());
  clock.Advance(300ms);
  link.Poll(clock.Now());
  EXPECT_EQ(link.TakeOutput(), (Bytes{0x7E, 0x22, 0x01, 0x5F, 0x01, 0x50, 0xAF}))
      << "sent again, same sequence number";
  link.Receive(kNullAck, clock.Now());
  EXPECT_TRUE(link.uplinkIdle());
  EXPECT_EQ(link.counters().uplinkRetries, 1u);
  // Both ways counted, the retry included: the device program reports them per link.
  EXPECT_EQ(link.counters().bytesIn, kMsgReq.size() + kResetMessage.size() + kNullAck.size());
  EXPECT_EQ(link.counters().bytesOut, 11u + 7u);
}

}  // namespace
}  // namespace ostrane::sim
