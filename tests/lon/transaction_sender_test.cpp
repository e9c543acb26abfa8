#include "lon/transaction_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lon/frame_builders.h"
#include "lon/transaction_timers.h"

namespace ostrane::lon {
namespace {

using std::chrono::milliseconds;

const NeuronId kNid{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
const SubnetNode kHost{1, 126};
const Bytes kReadMemory{0x6D, 0x01, 0x00, 0x0D, 0x08};
const Bytes kResponse{0x2D, 0x90, 0x00, 0x01};

// A channel whose far end is a script: for every frame sent it returns the frames that arrive
// in answer, each after a delay. Receive hands them out in arrival order, moving the clock to
// each arrival, or to the deadline when nothing arrives before it.
class ScriptedChannel : public Channel {
 public:
  struct Reply {
    Bytes frame;
    Micros delay{milliseconds(1)};
  };
  // sent: the decoded frame; index: how many frames were sent before it.
  using Script = std::function<std::vector<Reply>(const Frame& sent, int index)>;

  Script script;
  std::vector<Frame> sent;
  std::vector<Micros> sentAt;
  ManualClock clock_;

  void Send(std::span<const std::uint8_t> bytes) override {
    auto frame = Frame::Decode(bytes);
    ASSERT_TRUE(frame) << "the sender sent a frame that does not decode";
    sent.push_back(*frame);
    sentAt.push_back(clock_.Now());
    if (!script) return;
    for (Reply& reply : script(*frame, static_cast<int>(sent.size()) - 1)) {
      pending_.push_back({clock_.Now() + reply.delay, std::move(reply.frame)});
    }
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.at < b.at; });
  }

  std::optional<Bytes> Receive(Micros deadline) override {
    if (!pending_.empty() && pending_.front().at <= deadline) {
      clock_.AdvanceTo(pending_.front().at);
      Bytes frame = std::move(pending_.front().frame);
      pending_.erase(pending_.begin());
      return frame;
    }
    clock_.AdvanceTo(deadline);
    return std::nullopt;
  }

  const Clock& clock() const override { return clock_; }

 private:
  struct Pending {
    Micros at;
    Bytes frame;
  };
  std::vector<Pending> pending_;
};

// The answer an unconfigured device gives: format 2a from 0/0.
Bytes DeviceResponse(const Frame& request, Bytes apdu = kResponse) {
  return MakeResponseFrame(request, SubnetNode{}, apdu).Encode();
}

class TransactionSenderTest : public testing::Test {
 protected:
  ScriptedChannel channel;
  TransactionSender sender{channel, LocalAddress{{}, kHost}};

  TransactionResult RequestNid(TransactionOptions options = {}) {
    return sender.Request(Address::ToNeuronId({}, kNid), kReadMemory, options);
  }
};

TEST_F(TransactionSenderTest, RequestGoesToTheNeuronIdFromOurAddress) {
  channel.script = [](const Frame& f, int) {
    return std::vector<ScriptedChannel::Reply>{{DeviceResponse(f)}};
  };
  const TransactionResult result = RequestNid();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.apdu, kResponse);
  EXPECT_EQ(result.attempts, 1);
  EXPECT_EQ(result.responder, SubnetNode{});
  ASSERT_EQ(channel.sent.size(), 1u);
  const Frame& sent = channel.sent[0];
  EXPECT_EQ(sent.kind, PduKind::kRequest);
  EXPECT_EQ(sent.address, Address::ToNeuronId(kHost, kNid));
  EXPECT_EQ(sent.apdu, kReadMemory);
  EXPECT_EQ(sent.tid, 0);                            // the first transaction after start-up
  EXPECT_EQ(channel.clock_.Now(), milliseconds(1));  // returned as soon as the answer came
}

struct TimeoutCase {
  std::uint8_t retries;
  std::uint8_t transmitTimer;
  int attempts;
};

class TransactionSenderTimeout : public TransactionSenderTest,
                                 public testing::WithParamInterface<TimeoutCase> {};

TEST_P(TransactionSenderTimeout, EveryAttemptWaitsTheTransmitTimer) {
  const TimeoutCase c = GetParam();
  const TransactionResult result = RequestNid({c.retries, c.transmitTimer, false});
  EXPECT_EQ(result.status, TransactionStatus::kTimedOut);
  EXPECT_EQ(result.attempts, c.attempts);
  ASSERT_EQ(channel.sent.size(), static_cast<std::size_t>(c.attempts));
  const Micros timer = TransmitTimer(c.transmitTimer);
  for (std::size_t i = 0; i < channel.sent.size(); ++i) {
    EXPECT_EQ(channel.sent[i], channel.sent[0]) << "retries repeat the frame and its TID";
    EXPECT_EQ(channel.sentAt[i], timer * static_cast<int>(i));
  }
  EXPECT_EQ(channel.clock_.Now(), timer * c.attempts);
  EXPECT_EQ(sender.counters().timeouts, 1u);
  EXPECT_EQ(sender.counters().retries, static_cast<std::uint32_t>(c.attempts - 1));
}

INSTANTIATE_TEST_SUITE_P(Table, TransactionSenderTimeout,
                         testing::Values(TimeoutCase{0, 0, 1}, TimeoutCase{3, 6, 4},
                                         TimeoutCase{15, 15, 16},
                                         TimeoutCase{40, 1, 16}));  // retries clamp to 15

// A channel that hands out another frame on every call, deadline or not, as a real channel does
// while a flood of acceptable frames comes in: the attempt must still end at its timer.
class FloodingChannel : public Channel {
 public:
  explicit FloodingChannel(Bytes frame) : frame_(std::move(frame)) {}
  void Send(std::span<const std::uint8_t>) override {}
  std::optional<Bytes> Receive(Micros) override {
    if (++handedOut > 100'000) return std::nullopt;  // bounds the test if the sender never stops
    clock_.Advance(milliseconds(1));
    return frame_;
  }
  const Clock& clock() const override { return clock_; }

  int handedOut = 0;
  ManualClock clock_;

 private:
  Bytes frame_;
};

TEST(TransactionSenderFlood, EveryAttemptEndsAtItsTimerWhileFramesKeepComing) {
  const Bytes unrelated =
      MakeRequestFrame(Address::ToNeuronId({}, kNid), Domain{}, 7, kReadMemory).Encode();
  FloodingChannel channel(unrelated);
  TransactionSender sender{channel, LocalAddress{{}, kHost}};
  const TransactionResult result =
      sender.Request(Address::ToNeuronId({}, kNid), kReadMemory, {1, 0, false});
  EXPECT_EQ(result.status, TransactionStatus::kTimedOut);
  EXPECT_EQ(result.attempts, 2);
  // One frame a millisecond: about one timer's worth per attempt, not the whole flood.
  const auto perAttempt = TransmitTimer(0) / milliseconds(1);
  EXPECT_LE(channel.handedOut, 2 * (perAttempt + 1));
  EXPECT_EQ(channel.clock_.Now(), 2 * milliseconds(perAttempt));
}

TEST_F(TransactionSenderTest, AnswerToALaterAttemptCompletes) {
  channel.script = [](const Frame& f, int index) {
    std::vector<ScriptedChannel::Reply> replies;
    if (index == 2) replies.push_back({DeviceResponse(f), milliseconds(5)});
    return replies;
  };
  const TransactionResult result = RequestNid({3, 4, false});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.attempts, 3);
  EXPECT_EQ(result.apdu, kResponse);
  EXPECT_EQ(channel.clock_.Now(), TransmitTimer(4) * 2 + milliseconds(5));
  EXPECT_EQ(sender.counters().retries, 2u);
  EXPECT_EQ(sender.counters().timeouts, 0u);
}

// An answer that comes after the transmit timer ran out belongs to the next attempt's wait; the
// transaction still completes with it (same TID), without waiting out that attempt.
TEST_F(TransactionSenderTest, LateAnswerIsTakenDuringTheNextAttempt) {
  channel.script = [](const Frame& f, int index) {
    std::vector<ScriptedChannel::Reply> replies;
    if (index == 0) replies.push_back({DeviceResponse(f), TransmitTimer(2) + milliseconds(3)});
    return replies;
  };
  const TransactionResult result = RequestNid({1, 2, false});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.attempts, 2);
  EXPECT_EQ(channel.clock_.Now(), TransmitTimer(2) + milliseconds(3));
}

struct DistractorCase {
  std::string name;
  // Builds the unwanted frame from the request the sender sent.
  std::function<Bytes(const Frame& request)> make;
  bool decodes;  // false: counted as corrupt rather than ignored
};

Bytes Corrupted(Bytes b) {
  b[b.size() - 3] ^= 0x40;
  return b;
}

std::vector<DistractorCase> NeuronIdDistractors() {
  return {
      {"StaleTid",
       [](const Frame& r) {
         Frame stale = r;
         stale.tid = static_cast<std::uint8_t>((r.tid + 15) % 16);
         return MakeResponseFrame(stale, {}, Bytes{0x2D, 0xEE}).Encode();
       },
       true},
      {"AddressedToAnotherNode",
       [](const Frame& r) {
         Frame other = r;
         other.address.source = {1, 125};
         return MakeResponseFrame(other, {}, Bytes{0x2D, 0xEE}).Encode();
       },
       true},
      {"AnotherDomain",
       [](const Frame& r) {
         Frame other = r;
         other.domain = *Domain::FromBytes(Bytes{0x4A});
         return MakeResponseFrame(other, {}, Bytes{0x2D, 0xEE}).Encode();
       },
       true},
      {"AckInsteadOfResponse", [](const Frame& r) { return MakeAckFrame(r, {}).Encode(); }, true},
      {"RequestFromElsewhere",
       [](const Frame& r) {
         return MakeRequestFrame(Address::ToSubnetNode({2, 3}, kHost), {}, r.tid, Bytes{0x51})
             .Encode();
       },
       true},
      {"BroadcastResponse",
       [](const Frame& r) {
         Frame f = MakeResponseFrame(r, {}, Bytes{0x2D, 0xEE});
         f.address = Address::Broadcast({}, kHost.subnet);
         return f.Encode();
       },
       true},
      {"BadCrc",
       [](const Frame& r) {
         return Corrupted(MakeResponseFrame(r, {}, Bytes{0x2D, 0xEE}).Encode());
       },
       false},
  };
}

class TransactionSenderDistractor : public TransactionSenderTest,
                                    public testing::WithParamInterface<DistractorCase> {};

// The unwanted frame arrives first; the real answer follows within the same attempt.
TEST_P(TransactionSenderDistractor, IsPassedOverForTheRealAnswer) {
  const DistractorCase& c = GetParam();
  channel.script = [&](const Frame& f, int) {
    return std::vector<ScriptedChannel::Reply>{{c.make(f), milliseconds(1)},
                                               {DeviceResponse(f), milliseconds(2)}};
  };
  std::vector<Frame> unmatched;
  sender.SetUnmatchedFrameHandler([&](const Frame& f) { unmatched.push_back(f); });
  const TransactionResult result = RequestNid({0, 3, false});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.apdu, kResponse);
  EXPECT_EQ(result.attempts, 1);
  EXPECT_EQ(sender.counters().ignoredFrames, c.decodes ? 1u : 0u);
  EXPECT_EQ(sender.counters().corruptFrames, c.decodes ? 0u : 1u);
  EXPECT_EQ(unmatched.size(), c.decodes ? 1u : 0u);
}

TEST_P(TransactionSenderDistractor, AloneLeavesTheTransactionToTimeOut) {
  const DistractorCase& c = GetParam();
  channel.script = [&](const Frame& f, int) {
    return std::vector<ScriptedChannel::Reply>{{c.make(f)}};
  };
  const TransactionResult result = RequestNid({1, 3, false});
  EXPECT_EQ(result.status, TransactionStatus::kTimedOut);
  EXPECT_EQ(result.attempts, 2);
  EXPECT_EQ(channel.clock_.Now(), TransmitTimer(3) * 2);
}

INSTANTIATE_TEST_SUITE_P(Table, TransactionSenderDistractor,
                         testing::ValuesIn(NeuronIdDistractors()),
                         [](const auto& info) { return info.param.name; });

// A configured device addressed by subnet/node must answer from that subnet/node; the 0/0 that
// a Neuron-ID request accepts is somebody else here.
TEST_F(TransactionSenderTest, SubnetNodeDestinationMustAnswerFromItself) {
  const SubnetNode device{2, 3};
  channel.script = [&](const Frame& f, int) {
    return std::vector<ScriptedChannel::Reply>{
        {MakeResponseFrame(f, SubnetNode{}, Bytes{0x2D, 0xEE}).Encode(), milliseconds(1)},
        {MakeResponseFrame(f, device, kResponse).Encode(), milliseconds(2)}};
  };
  const TransactionResult result =
      sender.Request(Address::ToSubnetNode({}, device), kReadMemory, {0, 3, false});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.apdu, kResponse);
  EXPECT_EQ(result.responder, device);
  EXPECT_EQ(sender.counters().ignoredFrames, 1u);
}

TEST_F(TransactionSenderTest, AcknowledgedMessageCompletesOnItsAck) {
  const SubnetNode device{2, 3};
  channel.script = [&](const Frame& f, int) {
    return std::vector<ScriptedChannel::Reply>{
        {MakeResponseFrame(f, device, kResponse).Encode(), milliseconds(1)},  // not an ACK
        {MakeAckFrame(f, device).Encode(), milliseconds(2)}};
  };
  const TransactionResult result =
      sender.SendAcknowledged(Address::ToSubnetNode({}, device), Bytes{0x6C, 0x01}, {});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.apdu.empty());
  EXPECT_EQ(channel.sent.at(0).kind, PduKind::kAckd);
  EXPECT_EQ(sender.counters().ignoredFrames, 1u);
}

TEST_F(TransactionSenderTest, UnacknowledgedMessageIsSentOnceWithoutWaiting) {
  sender.SendUnacknowledged(Address::Broadcast({}), Bytes{0x51});
  ASSERT_EQ(channel.sent.size(), 1u);
  EXPECT_EQ(channel.sent[0].kind, PduKind::kUnackd);
  EXPECT_EQ(channel.sent[0].address.source, kHost);
  EXPECT_EQ(channel.clock_.Now(), Micros{0});
}

std::vector<int> TidsOf(const std::vector<Frame>& frames) {
  std::vector<int> tids;
  for (const Frame& f : frames) tids.push_back(f.tid);
  return tids;
}

TEST_F(TransactionSenderTest, TidsStartAt0AndWrapFrom15To1) {
  for (int i = 0; i < 18; ++i) RequestNid({0, 0, false});
  EXPECT_EQ(TidsOf(channel.sent),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}));
}

// The counter comes round to the TID last used to A; A gets the next one, so that A's receive
// record never mistakes the new transaction for a retry of the old.
TEST_F(TransactionSenderTest, NeverReusesTheLastTidToTheSameDestination) {
  const Address a = Address::ToSubnetNode({}, {2, 3});
  const Address b = Address::ToNeuronId({}, kNid);
  const Address c = Address::ToSubnetNode({}, {2, 4});
  const TransactionOptions once{0, 0, false};
  sender.Request(b, kReadMemory, once);                               // 0
  sender.Request(a, kReadMemory, once);                               // 1
  for (int i = 0; i < 14; ++i) sender.Request(c, kReadMemory, once);  // 2..15
  sender.Request(a, kReadMemory, once);  // the counter says 1, A last had 1: 2
  sender.Request(c, kReadMemory, once);  // 3
  std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3};
  EXPECT_EQ(TidsOf(channel.sent), expected);
}

// A long silence lets the destination's receive records expire: the rule no longer applies.
TEST_F(TransactionSenderTest, LastTidIsForgottenAfterTheLongestReceiveTimer) {
  const Address a = Address::ToSubnetNode({}, {2, 3});
  const Address c = Address::ToSubnetNode({}, {2, 4});
  const TransactionOptions once{0, 0, false};
  sender.Request(c, kReadMemory, once);                               // 0
  sender.Request(a, kReadMemory, once);                               // 1
  for (int i = 0; i < 14; ++i) sender.Request(c, kReadMemory, once);  // 2..15
  channel.clock_.Advance(ReceiveTimer(15) + milliseconds(1));
  sender.Request(a, kReadMemory, once);
  EXPECT_EQ(channel.sent.back().tid, 1);
}

TEST_F(TransactionSenderTest, PriorityClassesCountTidsApart) {
  const TransactionOptions normal{0, 0, false};
  const TransactionOptions priority{0, 0, true};
  RequestNid(normal);
  RequestNid(normal);
  RequestNid(priority);
  RequestNid(normal);
  EXPECT_EQ(TidsOf(channel.sent), (std::vector<int>{0, 1, 0, 2}));
  EXPECT_TRUE(channel.sent[2].priority);
}

TEST_F(TransactionSenderTest, LocalAddressChangeTakesEffectOnTheNextFrame) {
  const Domain domain = *Domain::FromBytes(Bytes{0x4A});
  sender.SetLocalAddress({domain, {3, 9}});
  channel.script = [](const Frame& f, int) {
    return std::vector<ScriptedChannel::Reply>{{DeviceResponse(f)}};
  };
  ASSERT_TRUE(RequestNid().ok());  // the answer comes in the new domain, to 3/9
  EXPECT_EQ(channel.sent[0].address.source, (SubnetNode{3, 9}));
  EXPECT_EQ(channel.sent[0].domain, domain);
}

// Destinations 0A 00 00 00 00 nn for RequestEach, nn counted from 1.
std::vector<Address> NeuronIdDestinations(int count) {
  std::vector<Address> destinations;
  for (int i = 1; i <= count; ++i) {
    destinations.push_back(
        Address::ToNeuronId({}, NeuronId{0x0A, 0, 0, 0, 0, static_cast<std::uint8_t>(i)}));
  }
  return destinations;
}

struct Ended {
  std::size_t index;
  TransactionResult result;
};

class RequestEachTest : public TransactionSenderTest {
 protected:
  std::vector<Ended> ended;
  std::size_t Run(
      const std::vector<Address>& destinations, std::size_t most, TransactionOptions options,
      std::function<bool()> mayStart = [] { return true; }) {
    return sender.RequestEach(destinations, kReadMemory, options, most, mayStart,
                              [this](std::size_t index, const TransactionResult& result) {
                                ended.push_back({index, result});
                              });
  }
};

// Silent devices: the transactions overlap, 15 at most, each with a TID no other outstanding
// one has, so 40 of them cost three rounds of attempts instead of forty.
TEST_F(RequestEachTest, SilentDevicesAreAskedFifteenAtATimeEachWithATidOfItsOwn) {
  const struct {
    std::size_t most;
    std::uint32_t outstanding;
    int rounds;
  } cases[] = {{15, 15, 3}, {40, 15, 3}, {4, 4, 10}, {1, 1, 40}};
  for (const auto& c : cases) {
    channel.sent.clear();
    channel.sentAt.clear();
    ended.clear();
    const Micros start = channel.clock_.Now();
    TransactionSender each{channel, LocalAddress{{}, kHost}};
    ASSERT_EQ(each.RequestEach(
                  NeuronIdDestinations(40), kReadMemory, {1, 0, false}, c.most, [] { return true; },
                  [this](std::size_t index, const TransactionResult& result) {
                    ended.push_back({index, result});
                  }),
              40u);
    EXPECT_EQ(each.counters().mostOutstanding, c.outstanding) << c.most;
    EXPECT_EQ(each.counters().timeouts, 40u);
    EXPECT_EQ(channel.sent.size(), 80u) << "two attempts each";
    EXPECT_EQ(channel.clock_.Now() - start, TransmitTimer(0) * 2 * c.rounds) << c.most;
    ASSERT_EQ(ended.size(), 40u);
    for (const Ended& e : ended) EXPECT_EQ(e.result.attempts, 2);
    // The frames of one round go out together: their TIDs differ.
    std::vector<int> round = TidsOf({channel.sent.begin(), channel.sent.begin() + c.outstanding});
    std::sort(round.begin(), round.end());
    EXPECT_EQ(std::adjacent_find(round.begin(), round.end()), round.end()) << c.most;
  }
}

// Answers come back in another order than the requests went out; each is matched to its own
// transaction by TID alone (an unconfigured device answers from 0/0), and ends it at once.
TEST_F(RequestEachTest, EachAnswerEndsTheTransactionOfItsTid) {
  channel.script = [](const Frame& f, int index) {
    const std::uint8_t device = f.address.neuronId[5];
    return std::vector<ScriptedChannel::Reply>{
        {DeviceResponse(f, {0x2D, device}), milliseconds(10 - index)}};
  };
  ASSERT_EQ(Run(NeuronIdDestinations(5), 15, {3, 4, false}), 5u);
  ASSERT_EQ(ended.size(), 5u);
  std::vector<std::size_t> order;
  for (const Ended& e : ended) {
    order.push_back(e.index);
    EXPECT_TRUE(e.result.ok());
    EXPECT_EQ(e.result.apdu, (Bytes{0x2D, static_cast<std::uint8_t>(e.index + 1)}));
  }
  EXPECT_EQ(order, (std::vector<std::size_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(channel.sent.size(), 5u) << "no retry: every answer came within the timer";
  EXPECT_EQ(channel.clock_.Now(), milliseconds(10));
}

// Once mayStart says no, nothing more starts; what is under way still ends by its timers.
TEST_F(RequestEachTest, NothingStartsOnceMayStartSaysNo) {
  int asked = 0;
  EXPECT_EQ(Run(NeuronIdDestinations(40), 15, {0, 0, false}, [&] { return ++asked <= 20; }), 20u);
  EXPECT_EQ(ended.size(), 20u);
  EXPECT_EQ(channel.sent.size(), 20u);
  EXPECT_EQ(channel.clock_.Now(), TransmitTimer(0) * 2);
}

// Device 1 answers its retry at once and its first attempt late: that late answer carries TID 1
// after device 1's transaction has ended. Every other TID is busy, so the sixteenth device must
// not get TID 1 until the late answer can no longer come (one timer after the retry): it starts
// once the others have timed out, and the stray answer is passed over.
TEST_F(RequestEachTest, ATidWhoseTransactionSentRetriesIsHeldForATimer) {
  RequestNid({0, 0, false});  // TID 0: the fifteen take 1 to 15
  channel.sent.clear();
  channel.sentAt.clear();
  const Micros start = channel.clock_.Now();
  channel.script = [](const Frame& f, int index) {
    std::vector<ScriptedChannel::Reply> replies;
    if (f.address.neuronId[5] != 1) return replies;
    replies.push_back({DeviceResponse(f, {0x2D, 0x01}),
                       index == 0 ? TransmitTimer(0) + milliseconds(4) : milliseconds(2)});
    return replies;
  };
  ASSERT_EQ(Run(NeuronIdDestinations(16), 15, {1, 0, false}), 16u);
  ASSERT_EQ(ended.size(), 16u);
  EXPECT_EQ(ended[0].index, 0u);
  EXPECT_TRUE(ended[0].result.ok());
  EXPECT_EQ(ended[0].result.tid, 1);
  const auto sixteenth =
      std::find_if(ended.begin(), ended.end(), [](const Ended& e) { return e.index == 15; });
  ASSERT_NE(sixteenth, ended.end());
  EXPECT_FALSE(sixteenth->result.ok()) << "took device 1's late answer";
  const auto firstFrame = std::find_if(channel.sent.begin(), channel.sent.end(),
                                       [](const Frame& f) { return f.address.neuronId[5] == 16; });
  ASSERT_NE(firstFrame, channel.sent.end());
  EXPECT_EQ(channel.sentAt[firstFrame - channel.sent.begin()] - start, TransmitTimer(0) * 2);
  EXPECT_GE(sender.counters().ignoredFrames, 1u);
}
}  // namespace
}  // namespace ostrane::lon
