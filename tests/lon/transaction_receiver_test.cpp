#include "lon/transaction_receiver.h"

#include <gtest/gtest.h>

#include "lon/frame_builders.h"

namespace ostrane::lon {
namespace {

using std::chrono::milliseconds;

const NeuronId kNid{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
const SubnetNode kHost{1, 126};
const SubnetNode kDevice{2, 3};
const Bytes kWriteMemory{0x6E, 0x00, 0xF0, 0x0A, 0x01, 0x00, 0x40};

Frame NidRequest(std::uint8_t tid, Bytes apdu = kWriteMemory, SubnetNode from = kHost) {
  return MakeRequestFrame(Address::ToNeuronId(from, kNid), {}, tid, apdu);
}

class TransactionReceiverTest : public testing::Test {
 protected:
  ManualClock clock;
  TransactionReceiver receiver{clock, ReceiverSettings{4, milliseconds(2048), milliseconds(1024)}};

  // Delivers a new request and saves the device's response, as a device does.
  Bytes Answer(const Frame& request) {
    EXPECT_EQ(receiver.Admit(request).verdict, ReceiveVerdict::kNew);
    const Bytes response = MakeResponseFrame(request, {}, Bytes{0x2E}).Encode();
    receiver.SaveAnswer(request, response);
    return response;
  }
};

TEST_F(TransactionReceiverTest, RetriedRequestGetsTheSavedResponseWithoutRedelivery) {
  const Bytes response = Answer(NidRequest(3));
  clock.Advance(milliseconds(100));
  const ReceiveDecision again = receiver.Admit(NidRequest(3));
  EXPECT_EQ(again.verdict, ReceiveVerdict::kDuplicate);
  EXPECT_EQ(Bytes(again.answer.begin(), again.answer.end()), response);
  EXPECT_EQ(receiver.counters().duplicates, 1u);
  EXPECT_EQ(receiver.counters().answersResent, 1u);
}

TEST_F(TransactionReceiverTest, RetriedAckdMessageGetsTheAckAgain) {
  const Frame ackd = MakeAckdFrame(Address::ToSubnetNode(kHost, kDevice), {}, 5, Bytes{0x6C, 0x00});
  ASSERT_EQ(receiver.Admit(ackd).verdict, ReceiveVerdict::kNew);
  const Bytes ack = MakeAckFrame(ackd, kDevice).Encode();
  receiver.SaveAnswer(ackd, ack);
  const ReceiveDecision again = receiver.Admit(ackd);
  EXPECT_EQ(again.verdict, ReceiveVerdict::kDuplicate);
  EXPECT_EQ(Bytes(again.answer.begin(), again.answer.end()), ack);
}

// A request the device chose not to answer (a Query ID that does not concern it) stays
// unanswered on its retries too.
TEST_F(TransactionReceiverTest, DuplicateOfAnUnansweredRequestIsDroppedSilently) {
  ASSERT_EQ(receiver.Admit(NidRequest(3)).verdict, ReceiveVerdict::kNew);
  const ReceiveDecision again = receiver.Admit(NidRequest(3));
  EXPECT_EQ(again.verdict, ReceiveVerdict::kDuplicate);
  EXPECT_TRUE(again.answer.empty());
}

TEST_F(TransactionReceiverTest, AnythingDifferentIsANewTransaction) {
  Answer(NidRequest(3));
  // Same TID, other APDU: the sender has moved on to a new transaction.
  Answer(NidRequest(3, Bytes{0x6E, 0x00, 0xF0, 0x0B, 0x01, 0x00, 0x41}));
  Answer(NidRequest(4, Bytes{0x6E, 0x00, 0xF0, 0x0B, 0x01, 0x00, 0x41}));  // other TID
  // Same TID and APDU at the transport layer.
  Frame ackd = NidRequest(4, Bytes{0x6E, 0x00, 0xF0, 0x0B, 0x01, 0x00, 0x41});
  ackd.kind = PduKind::kAckd;
  EXPECT_EQ(receiver.Admit(ackd).verdict, ReceiveVerdict::kNew);
  EXPECT_EQ(receiver.counters().duplicates, 0u);
}

TEST_F(TransactionReceiverTest, SendersAndPrioritiesKeepSeparateRecords) {
  Answer(NidRequest(3));
  Answer(NidRequest(3, kWriteMemory, {1, 125}));
  Frame priority = NidRequest(3);
  priority.priority = true;
  Answer(priority);
  EXPECT_EQ(receiver.ActiveRecords(), 3u);
  EXPECT_EQ(receiver.Admit(NidRequest(3)).verdict, ReceiveVerdict::kDuplicate);
  EXPECT_EQ(receiver.Admit(priority).verdict, ReceiveVerdict::kDuplicate);
}

struct LifeCase {
  std::string name;
  Frame frame;
  Micros life;
};

class TransactionReceiverLife : public TransactionReceiverTest,
                                public testing::WithParamInterface<LifeCase> {};

// Neuron-ID frames live the fixed 8192 ms, group frames the group timer (1024 ms here), the
// rest the non-group timer (2048 ms here).
TEST_P(TransactionReceiverLife, RecordLastsItsReceiveTimer) {
  const LifeCase& c = GetParam();
  ASSERT_EQ(receiver.Admit(c.frame).verdict, ReceiveVerdict::kNew);
  clock.Advance(c.life - Micros{1});
  EXPECT_EQ(receiver.Admit(c.frame).verdict, ReceiveVerdict::kDuplicate);
  clock.Advance(Micros{1});
  EXPECT_EQ(receiver.Admit(c.frame).verdict, ReceiveVerdict::kNew);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransactionReceiverLife,
    testing::Values(
        LifeCase{"NeuronId", NidRequest(1), kNeuronIdReceiveTimer},
        LifeCase{"SubnetNode",
                 MakeAckdFrame(Address::ToSubnetNode(kHost, kDevice), {}, 1, Bytes{0x01}),
                 milliseconds(2048)},
        LifeCase{"Group", MakeRequestFrame(Address::Group(kHost, 7), {}, 1, Bytes{0x01}),
                 milliseconds(1024)}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransactionReceiverTest, FullTableDropsNewSendersUntilARecordExpires) {
  for (std::uint8_t node = 1; node <= 4; ++node) Answer(NidRequest(1, kWriteMemory, {1, node}));
  const Frame fifth = NidRequest(1, kWriteMemory, {1, 5});
  EXPECT_EQ(receiver.Admit(fifth).verdict, ReceiveVerdict::kFull);
  EXPECT_EQ(receiver.counters().recordsFull, 1u);
  // A known sender still finds its own record.
  EXPECT_EQ(receiver.Admit(NidRequest(1, kWriteMemory, {1, 2})).verdict,
            ReceiveVerdict::kDuplicate);
  clock.Advance(kNeuronIdReceiveTimer);
  EXPECT_EQ(receiver.Admit(fifth).verdict, ReceiveVerdict::kNew);
}

TEST_F(TransactionReceiverTest, UntrackedKindsAreAlwaysNew) {
  const Frame unackd = MakeUnackdFrame(Address::Broadcast(kHost), {}, Bytes{0x51});
  const Frame response = MakeResponseFrame(NidRequest(2), kDevice, Bytes{0x2E});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(receiver.Admit(unackd).verdict, ReceiveVerdict::kNew);
    EXPECT_EQ(receiver.Admit(response).verdict, ReceiveVerdict::kNew);
  }
  EXPECT_EQ(receiver.ActiveRecords(), 0u);
}

TEST_F(TransactionReceiverTest, ClearForgetsEveryRecord) {
  Answer(NidRequest(3));
  receiver.Clear();
  EXPECT_EQ(receiver.ActiveRecords(), 0u);
  EXPECT_EQ(receiver.Admit(NidRequest(3)).verdict, ReceiveVerdict::kNew);
}

}  // namespace
}  // namespace ostrane::lon
