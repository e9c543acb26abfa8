#include "sim/mip_emulator.h"

#include <gtest/gtest.h>

#include "lon/ldv_constants.h"
#include "lon/usb_link.h"
#include "sim/device_definition.h"
#include "sim/device_node.h"

namespace ostrane::sim {
namespace {

using namespace std::chrono_literals;
using lon::Bytes;
using lon::LdvFrame;

const lon::NeuronId kDemo{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};

std::unique_ptr<VirtualChannel> DemoChannel() {
  auto channel = std::make_unique<VirtualChannel>();
  channel->Attach(
      std::make_unique<DeviceNode>(NeuronDevice(BuiltInDemoDevice()), channel->clock()));
  return channel;
}

// The host's end of the link against the emulator, everything moved at once each millisecond.
class MipEmulatorTest : public ::testing::Test {
 protected:
  // A new interface and a new host link, as after plugging in.
  void Start(MipFaults faults = {}) {
    mip = std::make_unique<MipEmulator>(DemoChannel(), faults);
    host = lon::UsbLink();
  }
  // Sends one frame (or short command) down and collects what comes up in the next second.
  std::vector<LdvFrame> Exchange(const LdvFrame& frame) {
    if (frame.IsMessage()) {
      host.QueueMessage(frame.Encode());
    } else {
      host.QueueShortCommand(frame.command);
    }
    return Run(1s);
  }
  std::vector<LdvFrame> Run(lon::Micros duration) {
    std::vector<LdvFrame> up;
    const lon::Micros end = clock.Now() + duration;
    while (clock.Now() < end) {
      host.Poll(clock.Now());
      mip->Receive(host.TakeOutput(), clock.Now());
      mip->Poll(clock.Now());
      host.Receive(mip->TakeOutput(), clock.Now());
      while (auto bytes = host.TakeMessage()) up.push_back(*LdvFrame::Decode(*bytes));
      while (auto command = host.TakeShortCommand()) up.push_back(LdvFrame::Local(*command));
      clock.Advance(1ms);
    }
    return up;
  }
  static LdvFrame Request(std::uint8_t command, std::uint8_t tag, Bytes apdu) {
    return LdvFrame::Message(command, {.service = lon::kLdvServiceRequest, .tag = tag},
                             lon::LdvAddress::ToNeuronId(kDemo, 3, 0, 6), std::move(apdu));
  }

  lon::ManualClock clock;
  lon::UsbLink host;
  std::unique_ptr<MipEmulator> mip;
};

TEST_F(MipEmulatorTest, RunsATransactionAndReportsItsCompletion) {
  Start();
  // Read Memory, read-only structure, offset 0, 6 bytes: the device's Neuron ID.
  const auto up = Exchange(Request(lon::kNiComm | lon::kNiTq, 5, {0x6D, 0x01, 0x00, 0x00, 0x06}));
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].command, lon::kNiComm | lon::kNiResponse);
  EXPECT_TRUE(up[0].header.response);
  EXPECT_EQ(up[0].header.tag, 5);
  EXPECT_EQ(up[0].data, (Bytes{0x2D, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}));
  // Completions come up as responses do [L p.79; S].
  EXPECT_EQ(up[1].command, lon::kNiComm | lon::kNiResponse);
  EXPECT_EQ(up[1].header.completion, lon::kLdvCompletionSuccess);
  EXPECT_EQ(up[1].header.tag, 5);
  EXPECT_EQ(mip->counters().transactions, 1u);

  // A Neuron ID nobody has: the transaction fails after its retries, with no response.
  LdvFrame nobody = Request(lon::kNiComm | lon::kNiTq, 6, {0x51});
  nobody.address = lon::LdvAddress::ToNeuronId({9, 9, 9, 9, 9, 9}, 1, 0, 2);
  const auto failed = Exchange(nobody);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].header.completion, lon::kLdvCompletionFailed);
  EXPECT_EQ(mip->counters().failedTransactions, 1u);
}

TEST_F(MipEmulatorTest, ItsOwnNodeAnswersLocalManagement) {
  Start();
  // Read Memory of the interface's own read-only structure: its Neuron ID.
  const auto up =
      Exchange(Request(lon::kNiNetMgmt | lon::kNiTq, 1, {0x6D, 0x01, 0x00, 0x00, 0x06}));
  ASSERT_EQ(up.size(), 1u) << "the response, and no completion event for niNETMGMT [L p.64]";
  const auto& id = MipEmulator::kDefaultNeuronId;
  Bytes expected{0x2D};
  expected.insert(expected.end(), id.begin(), id.end());
  EXPECT_EQ(up[0].data, expected);
  EXPECT_EQ(mip->counters().localMessages, 1u);
  EXPECT_EQ(mip->counters().transactions, 0u);
}

TEST_F(MipEmulatorTest, StatusAndLayerSwitch) {
  Start({.startInLayer2 = true});
  auto status = Exchange(LdvFrame::Local(lon::kNiStatus));
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].command, lon::kNiStatus);
  ASSERT_EQ(status[0].data.size(), lon::kNiStatusSize);
  EXPECT_EQ(status[0].data[2], lon::kNiStatusLayer2) << "1 = Layer 2 [G p.27; S]";
  // A Layer 2 interface drops a Layer 5 message.
  EXPECT_TRUE(Exchange(Request(lon::kNiComm | lon::kNiTq, 1, {0x51})).empty());

  const auto reset = Exchange(LdvFrame::Local(lon::kNiLayer5));
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].command, lon::kNiReset);
  status = Exchange(LdvFrame::Local(lon::kNiStatus));
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].data[2], lon::kNiStatusLayer5);
  EXPECT_TRUE(mip->layer5());
  // Already in Layer 5: D0 is answered with D0, and no reset [G p.27].
  const auto again = Exchange(LdvFrame::Local(lon::kNiLayer5));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].command, lon::kNiLayer5);
  EXPECT_EQ(mip->counters().resets, 1u);
}

TEST_F(MipEmulatorTest, FaultsOfTheInterfaceItself) {
  // Unsolicited messages come up after each resync, unasked.
  Start({.unsolicited = 2});
  host.QueueResync();
  const auto up = Run(1s);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[1].command, lon::kNiComm | lon::kNiIncoming);
  EXPECT_EQ(up[1].data, (Bytes{0x3F, 0x01}));

  // A reset as a message carrying mode and channel type [S; K].
  Start({.resetAtTransaction = 1, .resetAsMessage = true});
  const auto reset = Exchange(Request(lon::kNiComm | lon::kNiTq, 1, {0x51}));
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].command, lon::kNiReset);
  EXPECT_EQ(reset[0].data, (Bytes{lon::kNiStatusLayer5, MipEmulator::kChannelType}));

  // Old firmware reports version 0xA0 and breaks on a length byte of 0x7E [K smpDlMsgNow]: the
  // host's link pads once told, and the message goes through.
  Start({.oldFirmware = true});
  const auto status = Exchange(LdvFrame::Local(lon::kNiStatus));
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].data[1], MipEmulator::kOldFirmwareVersion);
  // Write Memory to the interface's own node with a body that makes link length 0x7E.
  const LdvFrame write = Request(lon::kNiNetMgmt | lon::kNiTq, 2, Bytes(0x7E - 1 - 14, 0x00));
  Exchange(write);
  EXPECT_EQ(mip->counters().localMessages, 0u) << "unpadded: broken on the interface";
  host = lon::UsbLink();
  host.SetPadFlagLength(true);
  Exchange(write);
  EXPECT_EQ(mip->counters().localMessages, 1u);
}

TEST_F(MipEmulatorTest, ResetWithATransactionPendingSendsOnlyTheReset) {
  Start({.resetAtTransaction = 2});
  EXPECT_EQ(Exchange(Request(lon::kNiComm | lon::kNiTq, 1, {0x51})).size(), 2u);
  const auto up = Exchange(Request(lon::kNiComm | lon::kNiTq, 2, {0x51}));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].command, lon::kNiReset);
  EXPECT_EQ(Exchange(Request(lon::kNiComm | lon::kNiTq, 3, {0x51})).size(), 2u);
  EXPECT_EQ(mip->counters().resets, 1u);
}

TEST_F(MipEmulatorTest, SlowStartIsDeafThenAnswers) {
  Start({.slowStart = 500ms});
  host.QueueResync();
  Run(400ms);
  EXPECT_FALSE(host.synchronised());
  Run(600ms);
  EXPECT_TRUE(host.synchronised());
}

// Each link fault of the emulator, alone: both links recover, the transaction runs once and
// its response and completion come up.
TEST_F(MipEmulatorTest, LinkFaultsAreSurvivedByBothLinks) {
  const struct {
    const char* what;
    MipFaults faults;
    std::uint64_t lon::UsbLinkCounters::*host;  // at least 1, or
    std::uint64_t MipLinkCounters::*interface;  // at least 1
  } cases[] = {
      {"lost byte of an uplink CpMsg",
       {.loseOutputByte = 5},
       nullptr,
       &MipLinkCounters::uplinkRetries},
      {"changed byte of the response",
       {.changeOutputByte = 30},
       &lon::UsbLinkCounters::checksumErrors,
       nullptr},
      {"CpFail", {.failMessages = 1}, &lon::UsbLinkCounters::failsReceived, nullptr},
      {"CpMsgReject", {.rejectRequests = 2}, &lon::UsbLinkCounters::rejectsReceived, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.faults);
    const auto up = Exchange(Request(lon::kNiComm | lon::kNiTq, 7, {0x51}));
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].data.front(), 0x31);  // Query Status success
    EXPECT_EQ(up[1].header.completion, lon::kLdvCompletionSuccess);
    EXPECT_EQ(mip->counters().transactions, 1u);
    EXPECT_EQ(host.failedItems(), 0u);
    if (c.host) {
      EXPECT_GE(host.counters().*(c.host), 1u);
    }
    if (c.interface) {
      EXPECT_GE(mip->link().counters().*(c.interface), 1u);
    }
  }
}

// The keep-alive of a quiet link reaches the interface's own node, whose answer carries the
// link's own tag 15 [K u50/U50Link.c smpDlPig, msgNdStatus].
TEST_F(MipEmulatorTest, AQuietLinkIsKeptAliveWithAStatusQuery) {
  Start();
  host.QueueResync();
  auto up = Run(4s);
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(mip->counters().localMessages, 0u);
  up = Run(2s);
  EXPECT_EQ(host.counters().keepAlives, 1u);
  EXPECT_EQ(mip->counters().localMessages, 1u);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].command, lon::kNiComm | lon::kNiResponse);
  EXPECT_EQ(up[0].header.tag, lon::kLdvPrivateTag);
  ASSERT_FALSE(up[0].data.empty());
  EXPECT_EQ(up[0].data[0], 0x31) << "Query Status answered";
  EXPECT_TRUE(host.idle());
}

}  // namespace
}  // namespace ostrane::sim
