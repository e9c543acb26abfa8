/*
 * Drives a simulated LonTalk device node. A NeuronDevice is built from a DeviceDefinition and a
 * manual clock, and DeviceNode::OnFrame takes encoded bytes and returns the encoded answer or
 * nothing. The tests cover which addressing forms and domains a device accepts in each state, and
 * the address it answers from. They also cover CRC rejection and duplicate detection by TID, where
 * a retry gets the saved response without being handled again. Injected faults cover silence,
 * corrupted CRCs, frame loss and drops. Results are read from the node's counters and from the
 * device's per-code request counts.
 */
#include "sim/device_node.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "lon/frame.h"
#include "lon/frame_builders.h"
#include "sim/device_definition.h"

namespace ostrane::sim {
namespace {

using lon::Address;
using lon::Domain;
using lon::SubnetNode;

// The demo device: Neuron ID 0102030405AB, configured, domain 2A with subnet 1 node 5.
constexpr lon::NeuronId kDemoId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
// Differs from the demo device's ID only in the last byte, so it checks that the whole ID is
// compared.
constexpr lon::NeuronId kOtherId = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAC};
// The requester's subnet/node address. Every answer checked below must be addressed back to it.
constexpr SubnetNode kHost{1, 126};
constexpr std::uint8_t kQueryStatus[] = {0x51};

// The optional returned by FromBytes is dereferenced unchecked, so this is only called with the
// one-byte domains below.
Domain MakeDomain(std::vector<std::uint8_t> bytes) {
  return *Domain::FromBytes(bytes);
}

// The demo device's own domain, 2A. The 00 domain that follows is the one it does not belong to.
const Domain kDeviceDomain = MakeDomain({0x2A});
const Domain kForeignDomain = MakeDomain({0x00});

// Starts from the built-in demo device and overrides only its state, so each addressing case
// differs from the demo in that one field.
DeviceDefinition InState(std::uint8_t state) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.state = state;
  return definition;
}

// `clock` is declared before `node` so that it is constructed first. Members are built in
// declaration order, and the node is given the clock at construction.
struct NodeUnderTest {
  explicit NodeUnderTest(const DeviceDefinition& definition = BuiltInDemoDevice())
      : node(NeuronDevice(definition), clock) {}

  // Returns nothing when the node stays silent. An answer that fails to decode is flagged as a
  // test failure and also comes back empty.
  std::optional<lon::Frame> Send(const lon::Frame& frame) {
    const auto answer = node.OnFrame(frame.Encode());
    if (!answer) return std::nullopt;
    auto decoded = lon::Frame::Decode(*answer);
    EXPECT_TRUE(decoded.has_value()) << "the device's answer does not decode";
    return decoded;
  }

  lon::ManualClock clock;
  DeviceNode node;
};

// By default this is a Query Status request with TID 3. Tests pass another TID to start a new
// transaction, or reuse one to retry.
lon::Frame Request(const Address& address, const Domain& domain, std::uint8_t tid = 3,
                   std::span<const std::uint8_t> apdu = kQueryStatus) {
  return lon::MakeRequestFrame(address, domain, tid, apdu);
}

struct AddressingCase {
  const char* name;
  std::uint8_t state;
  Address address;
  Domain domain;
  bool answered;
  // Left as {} for the refused cases.
  SubnetNode answerFrom;  // when answered
};

class DeviceNodeAddressing : public ::testing::TestWithParam<AddressingCase> {};

TEST_P(DeviceNodeAddressing, AcceptsByLonTalkRulesAndAnswersFromTheMatchingAddress) {
  const AddressingCase& c = GetParam();
  NodeUnderTest device(InState(c.state));
  const lon::Frame request = Request(c.address, c.domain);

  const auto answer = device.Send(request);

  // Every refused case also checks that the device's request counter stays 0. This shows the node
  // filtered the frame before the device saw it.
  ASSERT_EQ(answer.has_value(), c.answered);
  if (!c.answered) {
    EXPECT_EQ(device.node.device().requestsReceived(), 0u) << "the device saw the request";
    return;
  }
  EXPECT_EQ(answer->kind, lon::PduKind::kResponse);
  EXPECT_EQ(answer->tid, request.tid);
  EXPECT_EQ(answer->address.form, lon::AddressForm::kSubnetNode);
  EXPECT_EQ(answer->address.destination, kHost);
  EXPECT_EQ(answer->address.source, c.answerFrom);
  EXPECT_EQ(answer->domain, c.domain) << "answers go out in the request's domain";
  ASSERT_FALSE(answer->apdu.empty());
  EXPECT_EQ(answer->apdu[0], 0x31);
}

// The demo device's own subnet 1, node 5. It answers from {0, 0} whenever it replies in a domain
// it does not belong to, or while it is not configured.
const SubnetNode kDeviceAddress{1, 5};
const SubnetNode kFlex{0, 0};

INSTANTIATE_TEST_SUITE_P(
    Rules, DeviceNodeAddressing,
    ::testing::Values(
        // Configured: its own domain by every form, Neuron ID in any domain.
        AddressingCase{"ConfiguredNidOwnDomain", kStateConfigured,
                       Address::ToNeuronId(kHost, kDemoId), kDeviceDomain, true, kDeviceAddress},
        AddressingCase{"ConfiguredNidForeignDomainIsFlex", kStateConfigured,
                       Address::ToNeuronId(kHost, kDemoId), kForeignDomain, true, kFlex},
        AddressingCase{"ConfiguredNidOfAnother",
                       kStateConfigured,
                       Address::ToNeuronId(kHost, kOtherId),
                       kDeviceDomain,
                       false,
                       {}},
        AddressingCase{"ConfiguredSubnetNode", kStateConfigured,
                       Address::ToSubnetNode(kHost, {1, 5}), kDeviceDomain, true, kDeviceAddress},
        AddressingCase{"ConfiguredSubnetNodeOfAnother",
                       kStateConfigured,
                       Address::ToSubnetNode(kHost, {1, 6}),
                       kDeviceDomain,
                       false,
                       {}},
        AddressingCase{"ConfiguredSubnetNodeForeignDomain",
                       kStateConfigured,
                       Address::ToSubnetNode(kHost, {1, 5}),
                       kForeignDomain,
                       false,
                       {}},
        AddressingCase{"ConfiguredBroadcastDomain", kStateConfigured, Address::Broadcast(kHost, 0),
                       kDeviceDomain, true, kDeviceAddress},
        AddressingCase{"ConfiguredBroadcastOwnSubnet", kStateConfigured,
                       Address::Broadcast(kHost, 1), kDeviceDomain, true, kDeviceAddress},
        AddressingCase{"ConfiguredBroadcastOtherSubnet",
                       kStateConfigured,
                       Address::Broadcast(kHost, 2),
                       kDeviceDomain,
                       false,
                       {}},
        AddressingCase{"ConfiguredBroadcastForeignDomain",
                       kStateConfigured,
                       Address::Broadcast(kHost, 0),
                       kForeignDomain,
                       false,
                       {}},
        AddressingCase{"ConfiguredOwnEcho",
                       kStateConfigured,
                       Address::ToNeuronId({1, 5}, kDemoId),
                       kDeviceDomain,
                       false,
                       {}},
        // Not configured: flex domain for broadcast and Neuron ID, from 0/0, even in its domain.
        AddressingCase{"ApplicationlessNidOwnDomain", kStateApplicationless,
                       Address::ToNeuronId(kHost, kDemoId), kDeviceDomain, true, kFlex},
        AddressingCase{"ApplicationlessBroadcastAnyDomain", kStateApplicationless,
                       Address::Broadcast(kHost, 0), kForeignDomain, true, kFlex},
        AddressingCase{"UnconfiguredSubnetNodeRefused",
                       kStateUnconfigured,
                       Address::ToSubnetNode(kHost, {1, 5}),
                       kDeviceDomain,
                       false,
                       {}},
        AddressingCase{"UnconfiguredGroupRefused",
                       kStateUnconfigured,
                       Address::Group(kHost, 1),
                       kDeviceDomain,
                       false,
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Flipping one bit of the last byte breaks the CRC. The node returns nothing and counts a corrupt
// frame and a transmission error, but the device records no request.
TEST(DeviceNode, IgnoresFramesThatFailTheirCrcAndCountsThem) {
  NodeUnderTest device;
  lon::Bytes bytes = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain).Encode();
  bytes.back() ^= 0x01;

  EXPECT_FALSE(device.node.OnFrame(bytes).has_value());
  EXPECT_EQ(device.node.counters().corruptFrames, 1u);
  EXPECT_EQ(device.node.device().requestsReceived(), 0u);
  EXPECT_EQ(device.node.device().statistic(Statistic::kTransmissionErrors), 1u);
}

// The frame is a response, so it is ignored even though it is addressed to the device's own Neuron
// ID.
TEST(DeviceNode, IgnoresAnswersItHears) {
  NodeUnderTest device;
  const lon::Frame request = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain);
  const std::uint8_t apdu[] = {0x31};
  lon::Frame response = lon::MakeResponseFrame(request, kHost, apdu);
  response.address = Address::ToNeuronId(kHost, kDemoId);

  EXPECT_FALSE(device.Send(response).has_value());
  EXPECT_EQ(device.node.device().requestsReceived(), 0u);
}

// The retry carries the same TID and bytes. It gets a byte-identical copy of the first answer, the
// 0x6E handler runs once, and one duplicate is counted.
TEST(DeviceNode, ARetriedRequestGetsTheSavedResponseWithoutBeingHandledAgain) {
  NodeUnderTest device;
  // Write Memory of one byte into the application EEPROM.
  const std::uint8_t write[] = {0x6E, 0x00, 0xF6, 0x00, 0x01, 0x00, 0x5A};
  const lon::Frame request = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain, 7, write);

  const auto first = device.node.OnFrame(request.Encode());
  const auto retry = device.node.OnFrame(request.Encode());

  ASSERT_TRUE(first && retry);
  EXPECT_EQ(*retry, *first);
  EXPECT_EQ(device.node.device().requestCount(0x6E), 1u);
  EXPECT_EQ(device.node.counters().duplicates, 1u);

  // The same APDU under a new TID is a new transaction.
  const lon::Frame next = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain, 8, write);
  ASSERT_TRUE(device.Send(next).has_value());
  EXPECT_EQ(device.node.device().requestCount(0x6E), 2u);
}

// An acknowledged message gets an ack with the same TID and an empty APDU. Its retry is acked
// again without running the handler a second time. The handled message leaves the device soft
// offline.
TEST(DeviceNode, AcknowledgedMessagesGetAnAckAndTheirRetriesTheAckAgain) {
  NodeUnderTest device;
  const std::uint8_t offline[] = {0x6C, 0x00};
  const lon::Frame message =
      lon::MakeAckdFrame(Address::ToNeuronId(kHost, kDemoId), kForeignDomain, 4, offline);

  const auto ack = device.Send(message);
  const auto again = device.Send(message);

  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->kind, lon::PduKind::kAck);
  EXPECT_EQ(ack->tid, 4);
  EXPECT_EQ(ack->address.destination, kHost);
  EXPECT_TRUE(ack->apdu.empty());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, lon::PduKind::kAck);
  EXPECT_EQ(device.node.device().requestCount(0x6C), 1u);
  EXPECT_TRUE(device.node.device().softOffline());
}

// silentFor = 1 silences one transaction. TID 1 and its retry both go unanswered, and TID 2 is
// answered normally.
TEST(DeviceNode, ASilencedTransactionStaysUnansweredThroughItsRetries) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.silentFor = 1;
  NodeUnderTest device(definition);
  const Address to = Address::ToNeuronId(kHost, kDemoId);

  EXPECT_FALSE(device.Send(Request(to, kForeignDomain, 1)).has_value());
  EXPECT_FALSE(device.Send(Request(to, kForeignDomain, 1)).has_value()) << "retry answered";
  EXPECT_TRUE(device.Send(Request(to, kForeignDomain, 2)).has_value()) << "next transaction";
}

// The fault damages the saved answer each time it is sent, not only the first time. After the
// fault is lifted, the third send of the same request still uses the saved answer: the 0x51 count
// stays 1.
TEST(DeviceNode, CorruptCrcFaultDamagesEveryAnswerResentOnesIncluded) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.corruptCrc = true;
  NodeUnderTest device(definition);
  const lon::Frame request = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain);

  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto answer = device.node.OnFrame(request.Encode());
    ASSERT_TRUE(answer.has_value());
    lon::FrameError error = lon::FrameError::kNone;
    EXPECT_FALSE(lon::Frame::Decode(*answer, error).has_value());
    EXPECT_EQ(error, lon::FrameError::kBadCrc);
  }

  // Once the fault is lifted, the retry gets the saved answer intact.
  device.node.device().faults().SetCorruptCrc(false);
  EXPECT_TRUE(device.Send(request).has_value());
  EXPECT_EQ(device.node.device().requestCount(0x51), 1u);
}

// Which of n distinct requests a node with this frame-loss plan answers.
std::vector<bool> AnsweredPattern(std::uint32_t seed, double share, int n) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.seed = seed;
  definition.faults.frameLossShare = share;
  NodeUnderTest device(definition);
  std::vector<bool> answered;
  for (int i = 0; i < n; ++i) {
    const auto tid = static_cast<std::uint8_t>(i % 15 + 1);
    answered.push_back(
        device.Send(Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain, tid)).has_value());
  }
  return answered;
}

// The pattern is reproducible from the seed, and another seed changes it. At share 0.5, between 11
// and 49 of 60 must be answered, a loose bound on the share. At share 1.0 none of 5 are answered.
TEST(DeviceNode, FrameLossFollowsTheSeedAndTheShare) {
  const auto pattern = AnsweredPattern(42, 0.5, 60);
  EXPECT_EQ(AnsweredPattern(42, 0.5, 60), pattern) << "the same seed must lose the same frames";
  EXPECT_NE(AnsweredPattern(43, 0.5, 60), pattern);
  const auto answered = std::count(pattern.begin(), pattern.end(), true);
  EXPECT_GT(answered, 10);
  EXPECT_LT(answered, 50);

  const auto all = AnsweredPattern(42, 1.0, 5);
  EXPECT_EQ(std::count(all.begin(), all.end(), true), 0);
}

// A lost frame is only counted, not recorded as a transaction. After the faults are replaced by an
// empty FaultPlan, the same request is handled as new, with no duplicate counted.
TEST(DeviceNode, ALostFrameIsNotRecordedSoItsRetryIsHandled) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.frameLossShare = 1.0;
  NodeUnderTest device(definition);
  const lon::Frame request = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain);
  EXPECT_FALSE(device.Send(request).has_value());
  EXPECT_EQ(device.node.counters().framesLost, 1u);

  device.node.device().faults() = FaultInjector(FaultPlan{});
  EXPECT_TRUE(device.Send(request).has_value());
  EXPECT_EQ(device.node.counters().duplicates, 0u);
}

// A dropped frame leaves no trace in the device, so each retry of the same request is drawn
// afresh: some attempts go unheard, one is handled, the later ones get its saved answer.
TEST(DeviceNode, EveryRetryOfADroppedRequestIsDrawnAfresh) {
  DeviceDefinition definition = BuiltInDemoDevice();
  definition.faults.seed = 5;
  definition.faults.dropShare = 0.5;
  NodeUnderTest device(definition);
  const lon::Frame request = Request(Address::ToNeuronId(kHost, kDemoId), kForeignDomain);
  int answered = 0;
  constexpr int kAttempts = 40;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (device.Send(request).has_value()) ++answered;
  }
  EXPECT_GT(answered, 0);
  EXPECT_LT(answered, kAttempts);
  EXPECT_EQ(device.node.counters().framesLost, static_cast<std::uint64_t>(kAttempts - answered));
  EXPECT_EQ(device.node.device().requestCount(0x51), 1u) << "handled once, then resent";
  EXPECT_EQ(device.node.counters().duplicates, static_cast<std::uint64_t>(answered - 1));
}

}  // namespace
}  // namespace ostrane::sim
