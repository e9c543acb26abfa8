// The interface's end of the MIP/U61 link, byte for byte, and the emulated interface on it. Every
// case names the public source of the bytes:
//   [K]  github izot/lon-driver, u61/U61Link.c (U61LinkWrite, ProcessUplink,
//        CheckUplinkCompleted, U61LinkStart) and u61/include/U61Defs.h;
//   [S]  github izot/lon-stack-dx, include/lon_usb/lon_usb_link.h (FRAME_SYNC_ONLY).
// Where no source says, the case says "our reading" (docs/usb.md).
#include "sim/mip_u61_link.h"

#include <gtest/gtest.h>

#include "lon/ldv_constants.h"
#include "lon/u61_link.h"
#include "sim/device_definition.h"
#include "sim/device_node.h"
#include "sim/mip_emulator.h"

namespace ostrane::sim {
namespace {

using namespace std::chrono_literals;
using lon::Bytes;

TEST(MipU61Link, ReadsDownwardFramesAsTheFirmwareDoes) {
  // The length byte 0x7E is the command byte plus 0x7D body bytes, and it is sent unescaped right
  // after 7E 00.
  Bytes rawLength{0x7E, 0x00, 0x7E, 0x12};  // length 7E as it is, then the command
  rawLength.resize(rawLength.size() + 0x7D, 0x05);
  // The taken frame holds the command, then the body length (the line's length minus one), then
  // the body. For example, 7E 00 03 12 01 02 gives {12 02 01 02}.
  Bytes longFrame{0x12, 0x7D};
  longFrame.resize(2 + 0x7D, 0x05);
  const struct {
    const char* what;
    Bytes line;
    std::vector<Bytes> frames;
    // No frame errors are expected unless a case says otherwise.
    std::uint64_t frameErrors = 0;
  } cases[] = {
      {"7E 00, length counting the command, command, body [K U61LinkWrite]",
       {0x7E, 0x00, 0x03, 0x12, 0x01, 0x02},
       {{0x12, 0x02, 0x01, 0x02}}},
      {"a doubled 7E in the body is one byte [K ByteDownlink]",
       {0x7E, 0x00, 0x03, 0x22, 0x7E, 0x7E, 0x02},
       {{0x22, 0x02, 0x7E, 0x02}}},
      {"a length byte of 7E comes as it is [K U61LinkWrite, EPR 69432]", rawLength, {longFrame}},
      {"a local command: a frame of length 1 [K U61LinkWrite]",
       {0x7E, 0x00, 0x01, 0x50},
       {{0x50, 0x00}}},
      {"7E 00 inside a frame starts it afresh (our reading, as the host's reader does [K])",
       {0x7E, 0x00, 0x04, 0x12, 0x7E, 0x00, 0x01, 0x50},
       {{0x50, 0x00}},
       1},
      {"7E and another byte breaks the frame (our reading)",
       {0x7E, 0x00, 0x04, 0x12, 0x7E, 0x44, 0x01, 0x7E, 0x00, 0x01, 0x50},
       {{0x50, 0x00}},
       1},
  };
  // Each case uses a fresh link and delivers its whole line at once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MipU61Link link;
    link.Receive(c.line, lon::Micros(0));
    std::vector<Bytes> frames;
    while (auto frame = link.TakeMessage()) frames.push_back(*frame);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(link.counters().frameErrors, c.frameErrors);
    // This link writes nothing back for downward frames, not even acknowledgements.
    EXPECT_TRUE(link.TakeOutput().empty()) << "nothing is acknowledged on this link";
  }
}

TEST(MipU61Link, SendsUpwardFramesWithEveryFlagDoubled) {
  // [K ProcessUplink: after 7E 00 every 7E is an escape, the length's too]
  MipU61Link link;
  // The LDV frame is command 0x16 with 0x7D body bytes, all of them 0x7E.
  Bytes ldv{0x16, 0x7D};
  ldv.resize(2 + 0x7D, 0x7E);
  link.SendMessage(ldv);
  const Bytes line = link.TakeOutput();
  // The line is 7E 00 (2 bytes), the length 0x7E doubled (2), the command (1) and 0x7D doubled
  // body bytes. That totals 5 + 2 * 0x7D. The LDV frame's own length byte is not sent.
  ASSERT_EQ(line.size(), 5u + 2 * 0x7D);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 7),
            (Bytes{0x7E, 0x00, 0x7E, 0x7E, 0x16, 0x7E, 0x7E}));
  // The host's end reads it back.
  lon::U61Link host;
  host.Receive(line, lon::Micros(0));
  // The host-side reader must rebuild exactly the LDV frame that was sent.
  EXPECT_EQ(host.TakeFrame(), ldv);
}

// Builds an emulator on a virtual channel holding the demo device, with the default Neuron ID and
// link settings and the U61 link.
std::unique_ptr<MipEmulator> U61Emulator(MipFaults faults = {}) {
  auto channel = std::make_unique<VirtualChannel>();
  channel->Attach(
      std::make_unique<DeviceNode>(NeuronDevice(BuiltInDemoDevice()), channel->clock()));
  return std::make_unique<MipEmulator>(std::move(channel), faults, MipEmulator::kDefaultNeuronId,
                                       MipLinkSettings{}, InterfaceLink::kU61);
}

// Each case sends one downward frame and polls once at time 0. It then compares the exact upward
// bytes and the Layer 5 state afterwards.
TEST(MipU61Emulator, AnswersCommandsAsAU61Interface) {
  const struct {
    const char* what;
    MipFaults faults;
    Bytes down;
    Bytes up;
    bool layer5;
  } cases[] = {
      {"niLAYER 0 switches to Layer 5 and is answered with niLAYER and the mode [K U61LinkStart "
       "MsgModeL5; CheckUplinkCompleted: 'NI Mode received']; no reset (our reading)",
       {.startInLayer2 = true},
       {0x7E, 0x00, 0x02, 0xE5, 0x00},
       {0x7E, 0x00, 0x02, 0xE5, 0x00},
       true},
      {"niLAYER 1 switches to Layer 2 [K MsgModeL2]",
       {},
       {0x7E, 0x00, 0x02, 0xE5, 0x01},
       {0x7E, 0x00, 0x02, 0xE5, 0x01},
       false},
      {"a stubborn interface answers the mode it stays in",
       {.startInLayer2 = true, .refuseLayerSwitch = true},
       {0x7E, 0x00, 0x02, 0xE5, 0x00},
       {0x7E, 0x00, 0x02, 0xE5, 0x01},
       false},
      {"niLAYER5 (D0) is a MIP/U50 command [K U61Defs.h: 'SMIP only']: dropped",
       {.startInLayer2 = true},
       {0x7E, 0x00, 0x01, 0xD0},
       {},
       false},
      {"niSSTATUS is not used on this link by the vendor's driver: dropped (our reading)",
       {},
       {0x7E, 0x00, 0x01, 0xE0},
       {},
       true},
      {"niRESET: the interface resets and says so with its mode and TXID [K "
       "CheckUplinkCompleted]",
       {},
       {0x7E, 0x00, 0x01, 0x50},
       {0x7E, 0x00, 0x03, 0x50, 0x00, 0x00},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto mip = U61Emulator(c.faults);
    mip->Receive(c.down, lon::Micros(0));
    mip->Poll(lon::Micros(0));
    EXPECT_EQ(mip->TakeOutput(), c.up);
    EXPECT_EQ(mip->layer5(), c.layer5);
  }
}

// The request is Read Memory of 6 bytes at offset 0 of the read-only structure. The success answer
// 0x2D is followed by the device's Neuron ID.
TEST(MipU61Emulator, RunsATransactionWithResponseAndCompletion) {
  auto mip = U61Emulator();
  lon::U61Link host;
  const lon::NeuronId demo{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
  host.QueueFrame(lon::LdvFrame::Message(
                      lon::kNiComm | lon::kNiTq, {.service = lon::kLdvServiceRequest, .tag = 3},
                      lon::LdvAddress::ToNeuronId(demo, 3, 0, 6), {0x6D, 0x01, 0x00, 0x00, 0x06})
                      .Encode());
  // There is no Poll call and no clock advance, so Receive alone must produce both the response
  // and the completion.
  mip->Receive(host.TakeOutput(), lon::Micros(0));
  host.Receive(mip->TakeOutput(), lon::Micros(0));
  // A missing frame becomes an empty byte string, and its failed decode is caught by the ASSERT
  // below.
  const auto response = lon::LdvFrame::Decode(host.TakeFrame().value_or(Bytes{}));
  const auto completion = lon::LdvFrame::Decode(host.TakeFrame().value_or(Bytes{}));
  ASSERT_TRUE(response && completion);
  EXPECT_EQ(response->command, lon::kNiComm | lon::kNiResponse);
  EXPECT_EQ(response->data, (Bytes{0x2D, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}));
  EXPECT_EQ(completion->command, lon::kNiComm | lon::kNiResponse);
  EXPECT_EQ(completion->header.completion, lon::kLdvCompletionSuccess);
  // The completion carries the request's tag 3, which ties it to the transaction.
  EXPECT_EQ(completion->header.tag, 3);
  EXPECT_EQ(mip->counters().transactions, 1u);
}

}  // namespace
}  // namespace ostrane::sim
