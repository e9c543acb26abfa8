#include "sim/virtual_channel.h"

#include <gtest/gtest.h>

#include "lon/frame.h"
#include "lon/frame_builders.h"
#include "sim/device_definition.h"

namespace ostrane::sim {
namespace {

using lon::Micros;

constexpr lon::NeuronId kDemoId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
constexpr lon::SubnetNode kHost{1, 126};
constexpr std::uint8_t kQueryStatus[] = {0x51};

// (8 x bytes + 16) bit times of 12.8 us, rounded up: the figures of the 78 kbit/s model,
// worked out by hand.
TEST(ChannelTiming, FrameTimesOfTheTwistedPairModel) {
  const ChannelTiming timing;
  EXPECT_EQ(timing.FrameTime(0), Micros(205));    // 16 bits = 204.8 us
  EXPECT_EQ(timing.FrameTime(10), Micros(1229));  // 96 bits = 1228.8 us
  EXPECT_EQ(timing.FrameTime(18), Micros(2048));  // 160 bits = 2048 us exactly
  EXPECT_EQ(timing.FrameTime(19), Micros(2151));  // 168 bits = 2150.4 us

  const ChannelTiming megabit{1'000'000, 16, Micros(0)};
  EXPECT_EQ(megabit.FrameTime(10), Micros(96));
}

lon::Bytes QueryStatusTo(const lon::NeuronId& id, std::uint8_t tid = 1) {
  return lon::MakeRequestFrame(lon::Address::ToNeuronId(kHost, id), {}, tid, kQueryStatus).Encode();
}

DeviceDefinition Applicationless(std::uint8_t lastIdByte) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.state = kStateApplicationless;
  definition.neuronId[5] = lastIdByte;
  return definition;
}

class VirtualChannelTest : public ::testing::Test {
 protected:
  DeviceNode& Add(const DeviceDefinition& definition) {
    return channel.Attach(std::make_unique<DeviceNode>(NeuronDevice(definition), channel.clock()));
  }

  VirtualChannel channel;
};

TEST_F(VirtualChannelTest, ARequestAndItsResponseTakeTheirWireTimesPlusTheTurnaround) {
  Add(BuiltInDemoDevice());
  const lon::Bytes request = QueryStatusTo(kDemoId);

  channel.Send(request);
  EXPECT_EQ(channel.clock().Now(), Micros(0)) << "Send must not move the clock";
  const auto response = channel.Receive(Micros(1'000'000));

  ASSERT_TRUE(response.has_value());
  // Request: 2 + 9 address + 0 domain + 1 SPDU + 1 APDU + 2 CRC = 15 bytes: 136 bits, 1740.8 us.
  // Response: 2 + 4 address + 1 SPDU + 16 APDU + 2 CRC = 25 bytes: 216 bits, 2764.8 us.
  ASSERT_EQ(request.size(), 15u);
  ASSERT_EQ(response->size(), 25u);
  EXPECT_EQ(channel.clock().Now(), Micros(1741 + 1000 + 2765));
  EXPECT_EQ(channel.counters().busyTime, Micros(1741 + 2765));
  EXPECT_EQ(channel.counters().framesFromHost, 1u);
  EXPECT_EQ(channel.counters().framesToHost, 1u);
  EXPECT_EQ(channel.counters().bytesFromHost, 15u);
  EXPECT_EQ(channel.counters().bytesToHost, 25u);
}

TEST_F(VirtualChannelTest, ReceiveWithNothingDueMovesTheClockToTheDeadline) {
  Add(BuiltInDemoDevice());
  EXPECT_FALSE(channel.Receive(Micros(64'000)).has_value());
  EXPECT_EQ(channel.clock().Now(), Micros(64'000));

  // A response due after the deadline stays queued until a later Receive.
  channel.Send(QueryStatusTo(kDemoId));
  EXPECT_FALSE(channel.Receive(Micros(64'000 + 1000)).has_value());
  EXPECT_EQ(channel.clock().Now(), Micros(65'000));
  ASSERT_TRUE(channel.Receive(Micros(200'000)).has_value());
  EXPECT_EQ(channel.clock().Now(), Micros(64'000 + 1741 + 1000 + 2765));
}

TEST_F(VirtualChannelTest, AnswersShareTheWireOneAfterAnother) {
  Add(Applicationless(0x01));
  Add(Applicationless(0x02));
  const lon::Bytes broadcast =
      lon::MakeRequestFrame(lon::Address::Broadcast(kHost, 0), {}, 1, kQueryStatus).Encode();

  channel.Send(broadcast);
  const auto first = channel.Receive(Micros(1'000'000));
  const Micros firstArrival = channel.clock().Now();
  const auto second = channel.Receive(Micros(1'000'000));

  ASSERT_TRUE(first && second);
  const Micros request = channel.timing().FrameTime(broadcast.size());
  EXPECT_EQ(firstArrival, request + Micros(1000) + channel.timing().FrameTime(first->size()));
  // Both devices finish processing together; the second waits for the wire.
  EXPECT_EQ(channel.clock().Now(), firstArrival + channel.timing().FrameTime(second->size()));
}

TEST_F(VirtualChannelTest, AFrameSentWhileTheWireIsBusyWaitsForIt) {
  Add(BuiltInDemoDevice());
  const lon::Bytes request = QueryStatusTo(kDemoId);
  const lon::Bytes unanswered = QueryStatusTo({9, 9, 9, 9, 9, 9});

  channel.Send(request);
  channel.Send(unanswered);  // reserved behind the response already scheduled
  channel.Send(request);     // a retry: the device resends its saved response after this frame

  ASSERT_TRUE(channel.Receive(Micros(1'000'000)).has_value());
  EXPECT_EQ(channel.clock().Now(), Micros(1741 + 1000 + 2765));
  ASSERT_TRUE(channel.Receive(Micros(1'000'000)).has_value());
  const Micros wireAfterFirstAnswer = Micros(1741 + 1000 + 2765);
  EXPECT_EQ(channel.clock().Now(),
            wireAfterFirstAnswer + Micros(1741) + Micros(1741) + Micros(1000) + Micros(2765));
  EXPECT_EQ(channel.device(0).counters().duplicates, 1u);
}

TEST_F(VirtualChannelTest, InjectedFramesReachTheHostAndNoDevice) {
  DeviceNode& device = Add(BuiltInDemoDevice());
  channel.Inject(QueryStatusTo(kDemoId));

  const auto frame = channel.Receive(Micros(1'000'000));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, QueryStatusTo(kDemoId));
  EXPECT_EQ(channel.clock().Now(), Micros(1741));
  EXPECT_EQ(device.counters().framesHeard, 0u);
}

TEST_F(VirtualChannelTest, FindsDevicesByNeuronId) {
  Add(Applicationless(0x01));
  DeviceNode& second = Add(Applicationless(0x02));
  lon::NeuronId id = kDemoId;
  id[5] = 0x02;
  EXPECT_EQ(channel.FindDevice(id), &second);
  EXPECT_EQ(channel.FindDevice({9, 9, 9, 9, 9, 9}), nullptr);
}

}  // namespace
}  // namespace ostrane::sim
