#include "lon/usb_link.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrane::lon {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kAck = kLinkAckBit;

// Both ends of a link on one ManualClock. Each Step moves one byte each way (a millisecond per
// byte) through a tap that may drop or change it; the timers run between bytes.
class LinkPair : public ::testing::Test {
 protected:
  // Return nothing to lose the byte.
  using Tap = std::function<std::optional<std::uint8_t>(std::uint8_t byte, std::size_t index)>;

  void Step() {
    Move(host, device, hostWire, toDevice, hostBytes);
    Move(device, host, deviceWire, toHost, deviceBytes);
    clock.Advance(1ms);
    host.Poll(clock.Now());
    device.Poll(clock.Now());
  }
  // Runs until both ends are idle and the wires empty, or the limit passes.
  void Settle(Micros limit = 5s) {
    const Micros end = clock.Now() + limit;
    host.Poll(clock.Now());
    while (clock.Now() < end) {
      Step();
      if (host.idle() && device.idle() && hostWire.empty() && deviceWire.empty()) return;
    }
  }

  void Move(UsbLink& from, UsbLink& to, Bytes& wire, const Tap& tap, std::size_t& index) {
    const Bytes out = from.TakeOutput();
    wire.insert(wire.end(), out.begin(), out.end());
    if (wire.empty()) return;
    const std::uint8_t byte = wire.front();
    wire.erase(wire.begin());
    const auto passed = tap ? tap(byte, index) : std::optional<std::uint8_t>(byte);
    ++index;
    if (passed) to.Receive(std::span(&*passed, 1), clock.Now());
  }

  ManualClock clock;
  UsbLink host;
  UsbLink device;
  Bytes hostWire, deviceWire;
  Tap toDevice, toHost;
  std::size_t hostBytes = 0, deviceBytes = 0;
};

// A frame with a flag byte inside, so every path also exercises the doubling.
const Bytes kLdv{0x12, 0x03, 0x7E, 0x01, 0x02};

TEST(UsbLinkCodec, CodePacketsAndMessagesOnTheWire) {
  const auto req = CodePacket{3, false, CodePacketType::kMsgReq, 0}.Encode();
  EXPECT_EQ(Bytes(req.begin(), req.end()), (Bytes{
                                               0x7E,  // flag
                                               0x63,  // seq 3, no ack, CpMsgReq
                                               0x00,  // param
                                               0x1F,  // 7E + 63 + 00 + 1F = 0x100
                                           }));
  const auto ack = CodePacket{0, true, CodePacketType::kNull, 5}.Encode();
  EXPECT_EQ(Bytes(ack.begin(), ack.end()), (Bytes{0x7E, 0x10, 0x05, 0x6D}));

  EXPECT_EQ(EncodeLinkMessage(kLdv), (Bytes{
                                         0x03,              // length of the body
                                         0x12,              // command
                                         0x7E, 0x01, 0x02,  // body
                                         0x6A,              // checksum: sum is 0x100
                                     }));
  Bytes stuffed;
  AppendStuffed(stuffed, Bytes{0x01, 0x7E, 0x02});
  EXPECT_EQ(stuffed, (Bytes{0x01, 0x7E, 0x7E, 0x02}));
}

TEST_F(LinkPair, MessageGoesThroughAndIsAcknowledged) {
  Bytes seen;
  toDevice = [&](std::uint8_t b, std::size_t) {
    seen.push_back(b);
    return b;
  };
  host.QueueMessage(kLdv);
  Settle();
  EXPECT_EQ(seen, (Bytes{
                      0x7E, 0x23, 0x00, 0x5F,              // CpMsgReq seq 1
                      0x7E, 0x42, 0x00, 0x40,              // CpMsg seq 2
                      0x03, 0x12, 0x7E, 0x7E, 0x01, 0x02,  // message, flag doubled
                      0x6A,                                // its checksum
                  }));
  EXPECT_EQ(device.TakeMessage(), kLdv);
  EXPECT_FALSE(device.TakeMessage());
  EXPECT_EQ(host.counters().messagesSent, 1u);
  EXPECT_EQ(host.failedItems(), 0u);
}

TEST_F(LinkPair, ShortCommandsAndResync) {
  host.QueueResync();
  host.QueueShortCommand(0xE0);
  Settle();
  EXPECT_TRUE(host.synchronised());
  EXPECT_TRUE(device.TakeResyncReceived());
  EXPECT_EQ(device.TakeShortCommand(), 0xE0);
  // After the resync the sequence numbers start again at 1 on both ends.
  device.QueueShortCommand(0x50);
  Bytes seen;
  toHost = [&](std::uint8_t b, std::size_t) {
    seen.push_back(b);
    return b;
  };
  Settle();
  EXPECT_EQ(host.TakeShortCommand(), 0x50);
  EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 3),
            (Bytes{0x7E, 0x26, 0x50}));  // seq 1 CpNiCmdShort
}

// A host that went away left the device with a message to send up; the next host's resync
// drops it, so the new session never sees an answer of the old one.
TEST_F(LinkPair, AResyncDropsWhatTheOldSessionStillOwed) {
  toHost = [](std::uint8_t, std::size_t) { return std::nullopt; };  // nobody listening
  device.QueueMessage(kLdv);
  device.Poll(clock.Now());
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_FALSE(device.idle());
  toHost = nullptr;
  host = UsbLink();
  deviceWire.clear();
  host.QueueResync();
  Settle();
  EXPECT_TRUE(host.synchronised());
  EXPECT_TRUE(device.idle());
  EXPECT_FALSE(host.TakeMessage());
}

// Faults on the way down, each at one byte of the stream; the message still arrives exactly once.
TEST_F(LinkPair, SurvivesLostAndChangedBytes) {
  const struct {
    const char* what;
    std::size_t index;  // byte of the host's stream
    bool drop;
    std::uint64_t UsbLinkCounters::*counter;  // of the device
  } cases[] = {
      {"lost byte in CpMsgReq: silence, sent again", 2, true, nullptr},
      {"bad checksum of CpMsgReq: no answer, sent again", 3, false,
       &UsbLinkCounters::checksumErrors},
      {"lost message byte: inter-byte timer, CpFail", 10, true, &UsbLinkCounters::brokenMessages},
      {"changed message byte: checksum, CpFail", 12, false, &UsbLinkCounters::checksumErrors},
      {"lost half of a doubled flag: broken by a new packet", 11, true,
       &UsbLinkCounters::brokenMessages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host = UsbLink();
    device = UsbLink();
    hostWire.clear();
    deviceWire.clear();
    hostBytes = deviceBytes = 0;
    toDevice = [&](std::uint8_t b, std::size_t i) -> std::optional<std::uint8_t> {
      if (i != c.index) return b;
      if (c.drop) return std::nullopt;
      return static_cast<std::uint8_t>(b ^ 0x01);
    };
    host.QueueMessage(kLdv);
    Settle();
    EXPECT_EQ(device.TakeMessage(), kLdv);
    EXPECT_FALSE(device.TakeMessage());
    EXPECT_EQ(host.failedItems(), 0u);
    EXPECT_GE(host.counters().retries, 1u);
    if (c.counter) {
      EXPECT_EQ(device.counters().*(c.counter), 1u);
    }
  }
}

// The device's answer to the message is lost: the host sends the message again, and the device
// drops it as a duplicate but answers it, so the host finishes and the message counts once.
TEST_F(LinkPair, LostAcknowledgementMakesADuplicate) {
  int answers = 0;
  toHost = [&](std::uint8_t b, std::size_t i) -> std::optional<std::uint8_t> {
    // The second answer (to CpMsg) begins at byte 4 of the device's stream.
    if (i >= 4 && i < 8 && answers == 0) {
      if (i == 7) ++answers;
      return std::nullopt;
    }
    return b;
  };
  host.QueueMessage(kLdv);
  Settle();
  EXPECT_EQ(device.TakeMessage(), kLdv);
  EXPECT_FALSE(device.TakeMessage());
  EXPECT_EQ(device.counters().duplicates, 1u);
  EXPECT_EQ(host.counters().messagesSent, 1u);
}

TEST_F(LinkPair, RejectsAndFailsAreRetried) {
  int refusals = 2;
  device.SetBufferFree([&] { return refusals-- <= 0; });
  device.FailNextMessages(1);
  host.QueueMessage(kLdv);
  Settle();
  EXPECT_EQ(device.TakeMessage(), kLdv);
  EXPECT_EQ(host.counters().rejectsReceived, 2u);
  EXPECT_EQ(host.counters().failsReceived, 1u);
  EXPECT_EQ(host.failedItems(), 0u);
}

TEST_F(LinkPair, GivesUpOnASilentPeerAfterItsAttempts) {
  toDevice = [](std::uint8_t, std::size_t) { return std::nullopt; };
  host.QueueMessage(kLdv);
  host.QueueResync();
  const Micros start = clock.Now();
  Settle(10s);
  EXPECT_EQ(host.failedItems(), 2u);
  EXPECT_TRUE(host.idle());
  EXPECT_FALSE(host.synchronised());
  // Six tries of 300 ms each, for each of the two items.
  EXPECT_GE(clock.Now() - start, 2 * 6 * 300ms);
  EXPECT_EQ(host.counters().retries, 2u * 5u);
}

// Driven by hand: a CpMsg that comes after the message-start time is refused, and one that
// comes in time is taken. The inter-byte timer is 40 ms: a gap of 41 ms breaks a message.
TEST(UsbLinkTimers, MessageStartAndInterByte) {
  ManualClock clock;
  UsbLink device;
  const auto feed = [&](std::initializer_list<std::uint8_t> bytes) {
    device.Receive(Bytes(bytes), clock.Now());
    return device.TakeOutput();
  };
  EXPECT_EQ(feed({0x7E, 0x23, 0x00, 0x5F}), (Bytes{0x7E, 0x14, 0x01, 0x6D}));  // CpMsgAck to 1
  clock.Advance(251ms);
  const Bytes message{0x7E, 0x42, 0x00, 0x40, 0x00, 0x50, 0xB0};  // CpMsg 2, niRESET frame
  device.Receive(message, clock.Now());
  EXPECT_EQ(device.TakeOutput(), (Bytes{0x7E, 0x15, 0x02, 0x6B}));  // CpMsgReject to 2
  EXPECT_FALSE(device.TakeMessage());

  EXPECT_EQ(feed({0x7E, 0x63, 0x00, 0x1F}), (Bytes{0x7E, 0x14, 0x03, 0x6B}));  // ack to 3
  clock.Advance(250ms);
  EXPECT_TRUE(feed({0x7E, 0x82, 0x00, 0x00, 0x00}).empty());  // CpMsg 4, length 0
  clock.Advance(41ms);
  device.Poll(clock.Now());
  EXPECT_EQ(device.TakeOutput(), (Bytes{0x7E, 0x11, 0x04, 0x6D}));  // CpFail to 4
  EXPECT_EQ(device.counters().brokenMessages, 1u);

  EXPECT_EQ(feed({0x7E, 0xA3, 0x00, 0xDF}), (Bytes{0x7E, 0x14, 0x05, 0x69}));  // ack to 5
  clock.Advance(40ms);
  EXPECT_TRUE(feed({0x7E, 0xC2, 0x00, 0xC0, 0x00}).empty());
  clock.Advance(40ms);
  EXPECT_EQ(feed({0x50, 0xB0}), (Bytes{0x7E, 0x10, 0x06, 0x6C}));  // ack to 6
  EXPECT_EQ(device.TakeMessage(), (Bytes{0x50, 0x00}));
}

TEST(UsbLinkTimers, LateAnswersAreNotTakenForTheCurrentPacket) {
  ManualClock clock;
  UsbLink host;
  host.QueueShortCommand(0x70);
  host.Poll(clock.Now());
  EXPECT_EQ(host.TakeOutput(), (Bytes{0x7E, 0x26, 0x70, 0xEC}));  // CpNiCmdShort 1
  host.Receive(Bytes{0x7E, 0x10, 0x04, 0x6E}, clock.Now());       // ack to 4: not ours
  EXPECT_FALSE(host.idle());
  host.Receive(Bytes{0x7E, 0x10, 0x01, 0x71}, clock.Now());  // ack to 1
  EXPECT_TRUE(host.idle());
}

}  // namespace
}  // namespace ostrane::lon
