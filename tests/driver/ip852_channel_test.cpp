#include "driver/ip852_channel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/loopback_socket.h"
#include "lon/crc16.h"
#include "lon/frame.h"
#include "lon/frame_builders.h"

namespace ostrane::driver {
namespace {

using test::kLoopback;
using test::LoopbackSocket;
using Counter = std::uint64_t Ip852Counters::*;

constexpr std::uint32_t kSession = 0x0BADCAFE;
constexpr lon::NeuronId kDevice = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};

// A Read Memory request to the device with the given TID: each test frame is told apart by it.
lon::Bytes RequestFrame(std::uint8_t tid) {
  const std::uint8_t apdu[] = {0x6D, 0x01, 0x00, 0x0D, 0x08};
  return lon::MakeRequestFrame(lon::Address::ToNeuronId({1, 126}, kDevice), lon::Domain{}, tid,
                               apdu)
      .Encode();
}

lon::CnipPacket Packet(std::uint32_t sequence, lon::Bytes frame = RequestFrame(1),
                       std::uint32_t session = kSession, std::uint32_t timestamp = 0) {
  return lon::CnipPacket::Data(frame, session, sequence, timestamp);
}

lon::Bytes Datagram(std::initializer_list<lon::CnipPacket> packets) {
  lon::Bytes datagram;
  for (const lon::CnipPacket& packet : packets) packet.AppendTo(datagram);
  return datagram;
}

// Replaces a frame's CRC with the right one for its (edited) bytes.
lon::Bytes WithCrc(lon::Bytes frame) {
  frame.resize(frame.size() - 2);
  const std::uint16_t crc = lon::Crc16(frame);
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc));
  return frame;
}

Ip852ChannelConfig Config(Ip852Endpoint local, std::vector<Ip852Endpoint> peers = {},
                          std::optional<CnipSecret> secret = std::nullopt, double lossShare = 0.0) {
  Ip852ChannelConfig config;
  config.local = local;
  config.peers = std::move(peers);
  config.secret = secret;
  config.lossShare = lossShare;
  return config;
}

std::unique_ptr<Ip852Channel> OpenChannel(Ip852ChannelConfig config) {
  std::string error;
  auto channel = Ip852Channel::Open(std::move(config), error);
  EXPECT_NE(channel, nullptr) << error;
  return channel;
}

// Reads the channel until it has taken n datagrams off the socket (checked or not), or 2 s.
void AwaitDatagrams(Ip852Channel& channel, std::uint64_t n) {
  const lon::Micros deadline = channel.clock().Now() + lon::Micros(2'000'000);
  while (channel.counters().datagramsReceived < n && channel.clock().Now() < deadline) {
    EXPECT_EQ(channel.Receive(channel.clock().Now() + lon::Micros(10'000)), std::nullopt);
  }
}

std::optional<lon::Bytes> ReceiveWithin(Ip852Channel& channel, int milliseconds = 2000) {
  return channel.Receive(channel.clock().Now() + lon::Micros(milliseconds * 1000));
}

// A channel whose one peer is a plain socket the test writes datagrams with.
struct ChannelWithPeer {
  explicit ChannelWithPeer(Ip852ChannelConfig config = {}) {
    config.local = {kLoopback, 0};
    config.peers = {peer.endpoint()};
    channel = OpenChannel(std::move(config));
  }
  void Inject(std::span<const std::uint8_t> datagram) {
    peer.SendTo(channel->localEndpoint(), datagram);
  }

  LoopbackSocket peer;
  std::unique_ptr<Ip852Channel> channel;
};

// Both are reserved together, so that they differ; both are free again on return.
std::pair<Ip852Endpoint, Ip852Endpoint> TwoFreeEndpoints() {
  const LoopbackSocket first, second;
  return {first.endpoint(), second.endpoint()};
}

// Two channels that list each other; a's config and b's config may add secrets and traces.
struct ChannelPair {
  ChannelPair(Ip852ChannelConfig aConfig = {}, Ip852ChannelConfig bConfig = {}) {
    const auto [aEnd, bEnd] = TwoFreeEndpoints();
    aConfig.local = aEnd;
    aConfig.peers = {bEnd};
    bConfig.local = bEnd;
    bConfig.peers = {aEnd};
    a = OpenChannel(std::move(aConfig));
    b = OpenChannel(std::move(bConfig));
  }
  std::unique_ptr<Ip852Channel> a, b;
};

TEST(Ip852Channel, CarriesFramesBothWaysBetweenPeers) {
  ChannelPair pair;
  ASSERT_TRUE(pair.a && pair.b);
  pair.a->Send(RequestFrame(1));
  pair.a->Send(RequestFrame(2));
  EXPECT_EQ(ReceiveWithin(*pair.b), RequestFrame(1));
  EXPECT_EQ(ReceiveWithin(*pair.b), RequestFrame(2));
  EXPECT_EQ(pair.b->lastSender(), pair.a->localEndpoint());
  pair.b->Send(RequestFrame(3));
  EXPECT_EQ(ReceiveWithin(*pair.a), RequestFrame(3));
  EXPECT_EQ(pair.b->counters().framesReceived, 2u);
  EXPECT_EQ(pair.b->counters().sessionsStarted, 1u);
  EXPECT_NE(pair.a->session(), pair.b->session());
}

TEST(Ip852Channel, SendsOneDataPacketToEachPeerWithItsOwnSequence) {
  LoopbackSocket first, second;
  Ip852ChannelConfig config = Config({kLoopback, 0}, {first.endpoint(), second.endpoint()});
  config.wallClock = [] { return std::uint64_t{1'765'000'000'123}; };
  auto channel = OpenChannel(config);
  ASSERT_TRUE(channel);
  channel->Send(RequestFrame(1));
  channel->Send(RequestFrame(2));
  for (const LoopbackSocket* peer : {&first, &second}) {
    for (std::uint32_t sequence = 0; sequence < 2; ++sequence) {
      const auto datagram = peer->Receive();
      ASSERT_TRUE(datagram);
      const lon::CnipDatagram decoded = lon::DecodeDatagram(*datagram);
      ASSERT_EQ(decoded.packets.size(), 1u);
      // Version 1, data, vendor 0, flags 0, the wall clock's milliseconds cut to 32 bits.
      lon::CnipPacket expected =
          Packet(sequence, RequestFrame(static_cast<std::uint8_t>(sequence + 1)),
                 channel->session(), static_cast<std::uint32_t>(1'765'000'000'123));
      EXPECT_EQ(decoded.packets[0], expected);
    }
  }
  EXPECT_NE(channel->session(), 0u);
  EXPECT_EQ(channel->counters().framesSent, 2u);
  EXPECT_EQ(channel->counters().datagramsSent, 4u);
}

TEST(Ip852Channel, ReceiveGivesUpAtTheDeadline) {
  ChannelWithPeer fixture;
  ASSERT_TRUE(fixture.channel);
  const lon::Micros deadline = fixture.channel->clock().Now() + lon::Micros(20'000);
  EXPECT_EQ(fixture.channel->Receive(deadline), std::nullopt);
  EXPECT_GE(fixture.channel->clock().Now(), deadline);
}

TEST(Ip852Channel, DeadlineHoldsWhileRefusedDatagramsKeepComing) {
  ChannelWithPeer fixture(Config({}, {}, CnipSecret{}));
  ASSERT_TRUE(fixture.channel);
  // A backlog of forged packets stands for a flood that never lets the socket run dry (on the
  // loopback interface a datagram is queued when sendto returns). Past its deadline, Receive
  // must give up after one bounded read instead of reading until the senders stop.
  lon::CnipPacket forged = Packet(0);
  forged.flags = lon::kCnipFlagSecurity;
  forged.digest.emplace();
  const lon::Bytes datagram = Datagram({forged});
  constexpr int kBacklog = 200;
  for (int i = 0; i < kBacklog; ++i) fixture.Inject(datagram);
  const lon::Micros passed = fixture.channel->clock().Now() - lon::Micros(1);
  EXPECT_EQ(fixture.channel->Receive(passed), std::nullopt);
  EXPECT_GT(fixture.channel->counters().badDigest, 0u);
  EXPECT_LE(fixture.channel->counters().datagramsReceived, 64u);  // one read's worth
  // The rest is still there for the next wait, and refused as well.
  AwaitDatagrams(*fixture.channel, kBacklog);
  EXPECT_EQ(fixture.channel->counters().badDigest, static_cast<std::uint64_t>(kBacklog));
}

// Each case sends its datagrams, then a good marker packet; the channel must hand out
// `taken` frames and then the marker, nothing in between, and count the drop.
struct DropCase {
  std::string name;
  std::vector<lon::Bytes> datagrams;
  std::size_t taken;             // frames of the datagrams that pass
  std::uint32_t markerSequence;  // the next sequence number after the case's packets
  Counter counter;
  bool fromStranger = false;  // sent from a port that is not the peer's
};

std::vector<DropCase> DropCases() {
  lon::Bytes badCrc = RequestFrame(1);
  badCrc.back() ^= 0x01;
  lon::Bytes oversized = Datagram({Packet(0)});
  oversized[1] += 4;  // size field beyond the datagram
  lon::CnipPacket membership = Packet(0);
  membership.type = lon::kCnipTypeChannelMembership;
  lon::CnipPacket vendor = Packet(0);
  vendor.vendor = 1;
  lon::CnipPacket otherProtocol = Packet(0);
  otherProtocol.flags = 0x01;
  lon::Bytes badVersion = RequestFrame(1);
  badVersion[1] |= 0x40;  // NPDU version 1
  const lon::Bytes tooShort = {0x01, 0x1C, 0x00};

  return {
      {"NotFromAPeer", {Datagram({Packet(0)})}, 0, 0, &Ip852Counters::notFromPeer, true},
      {"WrongCrc", {Datagram({Packet(0, badCrc)})}, 0, 0, &Ip852Counters::badCrc},
      {"FrameTooShort", {Datagram({Packet(0, tooShort)})}, 0, 0, &Ip852Counters::badFrameLength},
      {"FrameOfAnotherNpduVersion",
       {Datagram({Packet(0, WithCrc(badVersion))})},
       0,
       0,
       &Ip852Counters::badFrameHeader},
      {"SizeFieldBeyondTheDatagram", {oversized}, 0, 0, &Ip852Counters::malformedDatagrams},
      {"NotADataPacket", {Datagram({membership})}, 0, 0, &Ip852Counters::otherPackets},
      {"VendorCode", {Datagram({vendor})}, 0, 0, &Ip852Counters::otherPackets},
      {"OtherProtocol", {Datagram({otherProtocol})}, 0, 0, &Ip852Counters::otherPackets},
      {"ReplayedSequence",
       {Datagram({Packet(0)}), Datagram({Packet(0)})},
       1,
       1,
       &Ip852Counters::duplicates},
      {"EarlyOnesHeldOnce",
       {Datagram({Packet(0)}), Datagram({Packet(5)}), Datagram({Packet(3)}), Datagram({Packet(3)})},
       3,
       6,
       &Ip852Counters::duplicates},
      {"FarBehindAfterAGap",
       {Datagram({Packet(0)}), Datagram({Packet(900)}), Datagram({Packet(5)})},
       2,
       901,
       &Ip852Counters::tooOld},
      {"SecureWithoutASecret",
       {Datagram({[] {
         lon::CnipPacket secure = Packet(0);
         secure.flags = lon::kCnipFlagSecurity;
         secure.digest.emplace();
         return secure;
       }()})},
       0,
       0,
       &Ip852Counters::unverifiable},
  };
}

class Ip852ChannelDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(Ip852ChannelDrops, DropsAndCountsThenCarriesOn) {
  const DropCase& drop = GetParam();
  ChannelWithPeer fixture;
  ASSERT_TRUE(fixture.channel);
  LoopbackSocket stranger;
  for (const lon::Bytes& datagram : drop.datagrams) {
    if (drop.fromStranger) {
      stranger.SendTo(fixture.channel->localEndpoint(), datagram);
    } else {
      fixture.Inject(datagram);
    }
  }
  const lon::Bytes marker = RequestFrame(9);
  fixture.Inject(Datagram({Packet(drop.markerSequence, marker)}));

  for (std::size_t i = 0; i < drop.taken; ++i) {
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(1));
  }
  EXPECT_EQ(ReceiveWithin(*fixture.channel), marker);
  EXPECT_EQ(fixture.channel->counters().*drop.counter, 1u);
  EXPECT_EQ(fixture.channel->counters().framesReceived, drop.taken + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ip852ChannelDrops, ::testing::ValuesIn(DropCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Ip852Channel, NewSessionStartsTheSequenceAfresh) {
  ChannelWithPeer fixture;
  ASSERT_TRUE(fixture.channel);
  fixture.Inject(Datagram({Packet(40, RequestFrame(1), 111)}));
  // The peer restarted: a new session from 0 is no replay, though 0 lies behind 41.
  fixture.Inject(Datagram({Packet(0, RequestFrame(2), 222)}));
  // A packet of the old session is then a session change again, not a duplicate.
  fixture.Inject(Datagram({Packet(41, RequestFrame(3), 111)}));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(1));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(2));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(3));
  EXPECT_EQ(fixture.channel->counters().sessionsStarted, 3u);
  EXPECT_EQ(fixture.channel->counters().duplicates, 0u);
}

// A member keeps one count per destination and starts it again from 0 when it admits us anew
// (lon-stack-ex, ShareIp/LtLreIpClient.cpp: m_nSequence per client, from 0), in the same
// session. Its later timestamps tell that from a replay of what we took before.
TEST(Ip852Channel, APeerCountingAfreshInTheSameSessionIsHeardAndItsOldCountIsNot) {
  ChannelWithPeer fixture;
  ASSERT_TRUE(fixture.channel);
  fixture.Inject(Datagram({Packet(40, RequestFrame(1), kSession, 1000)}));
  fixture.Inject(Datagram({Packet(41, RequestFrame(2), kSession, 1001)}));
  fixture.Inject(Datagram({Packet(41, RequestFrame(2), kSession, 1001)}));  // a copy: dropped
  fixture.Inject(Datagram({Packet(0, RequestFrame(3), kSession, 1002)}));   // the new count
  fixture.Inject(Datagram({Packet(1, RequestFrame(4), kSession, 1002)}));
  // The old count's packets lie ahead of the new count's numbers now, and are still old.
  fixture.Inject(Datagram({Packet(42, RequestFrame(5), kSession, 1001)}));
  fixture.Inject(Datagram({Packet(40, RequestFrame(1), kSession, 1000)}));
  // Unstamped, a number behind stays a duplicate.
  fixture.Inject(Datagram({Packet(0, RequestFrame(6), kSession, 0)}));
  fixture.Inject(Datagram({Packet(2, RequestFrame(7), kSession, 1003)}));
  for (const std::uint8_t tid : {1, 2, 3, 4, 7}) {
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(tid));
  }
  EXPECT_EQ(ReceiveWithin(*fixture.channel, 100), std::nullopt);
  EXPECT_EQ(fixture.channel->counters().countsRestarted, 1u);
  EXPECT_EQ(fixture.channel->counters().sessionsStarted, 1u);
  EXPECT_EQ(fixture.channel->counters().late, 2u);
  EXPECT_EQ(fixture.channel->counters().duplicates, 2u);
}

TEST(Ip852Channel, SequenceWrapsAroundWithoutDuplicates) {
  ChannelWithPeer fixture;
  ASSERT_TRUE(fixture.channel);
  fixture.Inject(Datagram({Packet(0xFFFFFFFF, RequestFrame(1))}));
  fixture.Inject(Datagram({Packet(0, RequestFrame(2))}));
  fixture.Inject(Datagram({Packet(0xFFFFFFFF, RequestFrame(3))}));  // one behind 0: a replay
  fixture.Inject(Datagram({Packet(1, RequestFrame(4))}));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(1));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(2));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(4));
  EXPECT_EQ(fixture.channel->counters().duplicates, 1u);
  EXPECT_EQ(fixture.channel->counters().sequenceGaps, 0u);
}

// Packets are handed out in sequence order only: one that comes early waits in escrow for the
// gap before it (the receiver rules of izot/lon-stack-ex ShareIp/LtLreIpClient.cpp: a gap is
// escrowed for reordering, 200 ms by default, or skipped), and once a gap is given up, what
// comes for it is late.
TEST(Ip852Channel, HandsOutInSequenceOrderAndDropsWhatComesAfterItsGapWasGivenUp) {
  Ip852ChannelConfig config;
  config.escrowTime = 5000;  // longer than the test takes: only a filled gap releases
  ChannelWithPeer fixture(config);
  ASSERT_TRUE(fixture.channel);
  fixture.Inject(Datagram({Packet(0, RequestFrame(1))}));
  fixture.Inject(Datagram({Packet(2, RequestFrame(3))}));
  fixture.Inject(Datagram({Packet(3, RequestFrame(4))}));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(1));
  EXPECT_EQ(ReceiveWithin(*fixture.channel, 100), std::nullopt) << "an early one got out";
  fixture.Inject(Datagram({Packet(1, RequestFrame(2))}));
  for (std::uint8_t tid = 2; tid <= 4; ++tid) {
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(tid));
  }
  EXPECT_EQ(fixture.channel->counters().escrowed, 2u);
  EXPECT_EQ(fixture.channel->counters().sequenceGaps, 0u);

  // A jump of the whole window gives the held gap up at once; its packet is then late.
  fixture.Inject(Datagram({Packet(5, RequestFrame(6))}));
  fixture.Inject(Datagram({Packet(3 + Ip852Channel::kReorderWindow, RequestFrame(7))}));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(6));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(7));
  fixture.Inject(Datagram({Packet(4, RequestFrame(5))}));
  fixture.Inject(Datagram({Packet(4 + Ip852Channel::kReorderWindow, RequestFrame(8))}));
  EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(8));
  EXPECT_EQ(fixture.channel->counters().late, 1u);
  EXPECT_EQ(fixture.channel->counters().framesReceived, 7u);
}

TEST(Ip852Channel, GivesUpAGapWhenTheEscrowTimeEnds) {
  for (const std::uint32_t escrow : {0u, 30u}) {
    Ip852ChannelConfig config;
    config.escrowTime = escrow;
    ChannelWithPeer fixture(config);
    ASSERT_TRUE(fixture.channel);
    fixture.Inject(Datagram({Packet(0, RequestFrame(1))}));
    fixture.Inject(Datagram({Packet(2, RequestFrame(3))}));
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(1));
    const lon::Micros asked = fixture.channel->clock().Now();
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(3)) << escrow;
    EXPECT_GE(fixture.channel->clock().Now() - asked, lon::Micros(escrow * 1000 * 9 / 10));
    fixture.Inject(Datagram({Packet(1, RequestFrame(2))}));
    fixture.Inject(Datagram({Packet(3, RequestFrame(4))}));
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(4));
    EXPECT_EQ(fixture.channel->counters().late, 1u);
    EXPECT_EQ(fixture.channel->counters().sequenceGaps, 1u);
  }
}

TEST(Ip852Channel, TakesEveryPacketOfADatagramInOrder) {
  ChannelWithPeer fixture;
  ASSERT_TRUE(fixture.channel);
  fixture.Inject(Datagram(
      {Packet(0, RequestFrame(1)), Packet(1, RequestFrame(2)), Packet(2, RequestFrame(3))}));
  // Good packets before a broken one are kept.
  lon::Bytes cut = Datagram({Packet(3, RequestFrame(4)), Packet(4, RequestFrame(5))});
  cut.resize(cut.size() - 1);
  fixture.Inject(cut);
  for (std::uint8_t tid = 1; tid <= 4; ++tid) {
    EXPECT_EQ(ReceiveWithin(*fixture.channel), RequestFrame(tid));
  }
  EXPECT_EQ(fixture.channel->counters().malformedDatagrams, 1u);
  EXPECT_EQ(fixture.channel->counters().datagramsReceived, 2u);
}

TEST(Ip852Channel, LearnsLoopbackSendersWhenAllowed) {
  Ip852ChannelConfig config;
  config.local = {kLoopback, 0};
  config.acceptLoopbackSenders = true;
  auto channel = OpenChannel(config);
  ASSERT_TRUE(channel);
  LoopbackSocket tool;
  tool.SendTo(channel->localEndpoint(), Datagram({Packet(0)}));
  EXPECT_EQ(ReceiveWithin(*channel), RequestFrame(1));
  EXPECT_EQ(channel->peers(), std::vector<Ip852Endpoint>{tool.endpoint()});
  channel->Send(RequestFrame(2));
  const auto answer = tool.Receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(lon::DecodeDatagram(*answer).packets.at(0).payload, RequestFrame(2));
}

// Each loopback sender (address and port) has its own state; a sender is learned only for a
// packet that passed every check, a busy one keeps its place against any number of newcomers,
// and a packet carrying another sender's session is not taken from elsewhere.
TEST(Ip852Channel, KeepsLearnedSendersApartAndBounded) {
  Ip852ChannelConfig config;
  config.local = {kLoopback, 0};
  config.acceptLoopbackSenders = true;
  auto channel = OpenChannel(config);
  ASSERT_TRUE(channel);
  LoopbackSocket tool;
  tool.SendTo(channel->localEndpoint(), Datagram({Packet(7, RequestFrame(1), 111)}));
  EXPECT_EQ(ReceiveWithin(*channel), RequestFrame(1));

  // The tool's own packet, replayed from another port: the session is the tool's.
  LoopbackSocket spoofer;
  spoofer.SendTo(channel->localEndpoint(), Datagram({Packet(7, RequestFrame(1), 111)}));
  // Junk from as many ports as there are places: no place is taken for it.
  lon::Bytes junk = RequestFrame(2);
  junk.back() ^= 0x01;
  std::vector<std::unique_ptr<LoopbackSocket>> strangers;
  for (std::size_t i = 0; i < Ip852Channel::kMostLearnedPeers; ++i) {
    strangers.push_back(std::make_unique<LoopbackSocket>());
    strangers.back()->SendTo(channel->localEndpoint(), Datagram({Packet(0, junk, 500)}));
  }
  // Good packets from more senders than there are places: the busy tool keeps its place.
  for (std::size_t i = 0; i < Ip852Channel::kMostLearnedPeers; ++i) {
    strangers[i]->SendTo(
        channel->localEndpoint(),
        Datagram({Packet(0, RequestFrame(3), static_cast<std::uint32_t>(600 + i))}));
  }
  tool.SendTo(channel->localEndpoint(), Datagram({Packet(8, RequestFrame(4), 111)}));
  std::vector<lon::Bytes> frames;
  while (auto frame = ReceiveWithin(*channel, 300)) frames.push_back(*frame);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), RequestFrame(4)) << "the tool's state was reset";
  EXPECT_EQ(frames.size(), Ip852Channel::kMostLearnedPeers);  // 15 newcomers and the tool
  EXPECT_EQ(channel->peers().size(), Ip852Channel::kMostLearnedPeers);
  EXPECT_EQ(channel->counters().foreignSessions, 1u);
  EXPECT_EQ(channel->counters().badCrc, Ip852Channel::kMostLearnedPeers);
  EXPECT_EQ(channel->counters().notFromPeer, 1u);
  EXPECT_EQ(channel->counters().sessionsStarted, Ip852Channel::kMostLearnedPeers);
}

TEST(Ip852Channel, DeliberateLossDropsDatagramsBothWays) {
  ChannelWithPeer fixture(Config({}, {}, std::nullopt, 1.0));
  ASSERT_TRUE(fixture.channel);
  fixture.channel->Send(RequestFrame(1));
  fixture.channel->Send(RequestFrame(2));
  EXPECT_EQ(fixture.channel->counters().lostSent, 2u);
  EXPECT_EQ(fixture.channel->counters().datagramsSent, 0u);
  fixture.Inject(Datagram({Packet(0)}));
  AwaitDatagrams(*fixture.channel, 1);
  EXPECT_EQ(fixture.channel->counters().lostReceived, 1u);
  EXPECT_EQ(fixture.channel->counters().framesReceived, 0u);
}

struct AuthCase {
  std::string name;
  std::optional<CnipSecret> sender;
  std::optional<CnipSecret> receiver;
  Counter counter;  // nullptr: the frame gets through
};

constexpr CnipSecret kSecret = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
constexpr CnipSecret kOtherSecret = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xFF};

class Ip852ChannelAuthentication : public ::testing::TestWithParam<AuthCase> {};

TEST_P(Ip852ChannelAuthentication, TakesOnlyFramesWithTheRightDigest) {
  const AuthCase& auth = GetParam();
  ChannelPair pair(Config({}, {}, auth.sender), Config({}, {}, auth.receiver));
  ASSERT_TRUE(pair.a && pair.b);
  pair.a->Send(RequestFrame(1));
  if (auth.counter == nullptr) {
    EXPECT_EQ(ReceiveWithin(*pair.b), RequestFrame(1));
    return;
  }
  AwaitDatagrams(*pair.b, 1);
  EXPECT_EQ(pair.b->counters().*auth.counter, 1u);
  EXPECT_EQ(pair.b->counters().framesReceived, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ip852ChannelAuthentication,
    ::testing::Values(
        AuthCase{"SameSecret", kSecret, kSecret, nullptr},
        AuthCase{"NoSecretEitherSide", std::nullopt, std::nullopt, nullptr},
        AuthCase{"WrongSecret", kOtherSecret, kSecret, &Ip852Counters::badDigest},
        AuthCase{"SenderWithoutSecret", std::nullopt, kSecret, &Ip852Counters::missingDigest},
        AuthCase{"ReceiverWithoutSecret", kSecret, std::nullopt, &Ip852Counters::unverifiable}),
    [](const auto& info) { return info.param.name; });

TEST(Ip852Channel, SecurePacketCarriesTheFlagAndTheDigestAfterIt) {
  LoopbackSocket peer;
  Ip852ChannelConfig config = Config({kLoopback, 0}, {peer.endpoint()}, kSecret);
  config.wallClock = [] { return std::uint64_t{0x0000'0193'1234'5678}; };
  auto channel = OpenChannel(config);
  ASSERT_TRUE(channel);
  channel->Send(RequestFrame(1));
  const auto datagram = peer.Receive();
  ASSERT_TRUE(datagram);
  // The timestamp is the wall clock's milliseconds, cut to 32 bits.
  lon::CnipPacket plain = Packet(0, RequestFrame(1), channel->session(), 0x1234'5678);
  plain.flags = lon::kCnipFlagSecurity;
  const lon::Bytes packet = plain.Encode();
  ASSERT_EQ(datagram->size(), packet.size() + 16);
  EXPECT_EQ(lon::Bytes(datagram->begin(), datagram->begin() + packet.size()), packet);
  const CnipDigest digest = ComputeCnipDigest(packet, kSecret);
  EXPECT_EQ(lon::Bytes(datagram->end() - 16, datagram->end()),
            lon::Bytes(digest.begin(), digest.end()));
}

// The wall clock of the secured tests, in milliseconds; the window is the default 1000 ms.
constexpr std::uint64_t kNow = 1'765'000'000'000;
constexpr std::uint32_t kNowStamp = static_cast<std::uint32_t>(kNow);

lon::Bytes Signed(lon::CnipPacket packet, const CnipSecret& secret = kSecret) {
  packet.flags |= lon::kCnipFlagSecurity;
  packet.digest = ComputeCnipDigest(packet.Encode(), secret);
  return Datagram({packet});
}

// Sends the datagrams from the peer and reads until the channel has taken them off the socket;
// the frames it returned.
std::vector<lon::Bytes> TakeFrom(LoopbackSocket& peer, Ip852Channel& channel,
                                 const std::vector<lon::Bytes>& datagrams) {
  const std::uint64_t before = channel.counters().datagramsReceived;
  for (const lon::Bytes& datagram : datagrams) peer.SendTo(channel.localEndpoint(), datagram);
  std::vector<lon::Bytes> frames;
  const lon::Micros deadline = channel.clock().Now() + lon::Micros(2'000'000);
  while (channel.counters().datagramsReceived < before + datagrams.size() &&
         channel.clock().Now() < deadline) {
    if (auto frame = channel.Receive(channel.clock().Now() + lon::Micros(10'000))) {
      frames.push_back(std::move(*frame));
    }
  }
  while (auto frame = channel.Receive(channel.clock().Now())) frames.push_back(*frame);
  return frames;
}

// A channel with the secret whose wall clock the test sets.
struct SecuredChannel : ChannelWithPeer {
  explicit SecuredChannel(std::uint64_t* clock)
      : ChannelWithPeer([clock] {
          Ip852ChannelConfig config = Config({}, {}, kSecret);
          config.wallClock = [clock] { return *clock; };
          return config;
        }()) {}
  std::vector<lon::Bytes> Take(const std::vector<lon::Bytes>& datagrams) {
    return TakeFrom(peer, *channel, datagrams);
  }
};

// A datagram full of wrongly signed packets costs one digest: the rest came with the forgery.
TEST(Ip852Channel, WithASecretStopsAtTheFirstBadDigestOfADatagram) {
  std::uint64_t now = kNow;
  SecuredChannel fixture(&now);
  ASSERT_TRUE(fixture.channel);
  const CnipSecret wrong{};
  lon::Bytes forged;
  for (std::uint32_t sequence = 0; sequence < 8; ++sequence) {
    const lon::Bytes one = Signed(Packet(sequence, RequestFrame(1), kSession, kNowStamp), wrong);
    forged.insert(forged.end(), one.begin(), one.end());
  }
  EXPECT_TRUE(fixture.Take({forged}).empty());
  EXPECT_EQ(fixture.channel->counters().badDigest, 1u);
  const auto frames = fixture.Take({Signed(Packet(0, RequestFrame(2), kSession, kNowStamp))});
  EXPECT_EQ(frames, std::vector<lon::Bytes>{RequestFrame(2)});
}

TEST(Ip852Channel, WithASecretTakesOnlyTimestampsWithinTheWindow) {
  std::uint64_t now = kNow;
  SecuredChannel fixture(&now);
  ASSERT_TRUE(fixture.channel);
  const struct {
    std::uint32_t timestamp;
    Counter refusal;  // nullptr: taken
  } cases[] = {
      {kNowStamp - 1000, nullptr},
      {kNowStamp + 1000, nullptr},
      {kNowStamp - 1001, &Ip852Counters::staleTimestamps},
      {kNowStamp + 1001, &Ip852Counters::staleTimestamps},
      // A member without a clock: the digest vouches for it, session and sequence for its
      // freshness.
      {0, nullptr},
  };
  // Numbered after the packets taken only, so that none waits in escrow behind a refused one.
  std::uint32_t sequence = 0;
  for (const auto& c : cases) {
    const Ip852Counters before = fixture.channel->counters();
    const auto frames =
        fixture.Take({Signed(Packet(sequence, RequestFrame(1), kSession, c.timestamp))});
    if (c.refusal == nullptr) ++sequence;
    EXPECT_EQ(frames.size(), c.refusal == nullptr ? 1u : 0u) << c.timestamp;
    if (c.refusal != nullptr) {
      EXPECT_EQ(fixture.channel->counters().*c.refusal, before.*c.refusal + 1) << c.timestamp;
    }
  }
}

// The attack: a sender without the secret replays the datagrams of a recorded session, to a
// channel that took them already, after the peer restarted, or to a channel that restarted
// itself once the window has passed. Nothing of it may get through.
TEST(Ip852Channel, WithASecretARecordedSessionReplayedGetsNothingThrough) {
  std::vector<lon::Bytes> recording;
  {
    LoopbackSocket recorder;
    Ip852ChannelConfig config = Config({kLoopback, 0}, {recorder.endpoint()}, kSecret);
    config.wallClock = [] { return kNow; };
    const auto tool = OpenChannel(config);
    ASSERT_TRUE(tool);
    for (std::uint8_t tid = 1; tid <= 3; ++tid) {
      tool->Send(RequestFrame(tid));
      const auto datagram = recorder.Receive();
      ASSERT_TRUE(datagram);
      recording.push_back(*datagram);
    }
  }

  std::uint64_t now = kNow + 200;
  SecuredChannel device(&now);
  ASSERT_TRUE(device.channel);
  EXPECT_EQ(device.Take(recording).size(), 3u);  // the genuine delivery
  // Replayed to the channel that took it, in order and backwards.
  EXPECT_EQ(device.Take(recording).size(), 0u);
  EXPECT_EQ(device.Take({recording[2], recording[1], recording[0]}).size(), 0u);
  EXPECT_EQ(device.channel->counters().duplicates, 6u);
  // The tool restarts with a new session; the old one replayed is not taken back.
  now += 300;
  const auto frames = device.Take({Signed(Packet(0, RequestFrame(4), kSession, kNowStamp + 400))});
  EXPECT_EQ(frames, std::vector<lon::Bytes>{RequestFrame(4)});
  EXPECT_EQ(device.Take(recording).size(), 0u);
  EXPECT_EQ(device.channel->counters().staleSessions, 3u);

  // A channel that restarted knows no session: the window alone keeps the recording out.
  std::uint64_t later = kNow + 1001;
  SecuredChannel restarted(&later);
  ASSERT_TRUE(restarted.channel);
  EXPECT_EQ(restarted.Take(recording).size(), 0u);
  EXPECT_EQ(restarted.channel->counters().staleTimestamps, 3u);
  EXPECT_EQ(restarted.channel->counters().framesReceived, 0u);
}

TEST(Ip852Channel, AMemberWithoutAClockIsHeardButCannotBringBackAnOldSession) {
  std::uint64_t now = kNow;
  SecuredChannel fixture(&now);
  ASSERT_TRUE(fixture.channel);
  const std::uint32_t first = kSession, second = kSession + 1;
  EXPECT_EQ(fixture.Take({Signed(Packet(0, RequestFrame(1), first, 0))}).size(), 1u);
  EXPECT_EQ(fixture.Take({Signed(Packet(0, RequestFrame(2), second, 0))}).size(), 1u);  // restart
  EXPECT_EQ(fixture.Take({Signed(Packet(5, RequestFrame(3), first, 0))}).size(), 0u);
  EXPECT_EQ(fixture.channel->counters().unstamped, 2u);
  EXPECT_EQ(fixture.channel->counters().staleSessions, 1u);
  EXPECT_EQ(fixture.channel->counters().staleTimestamps, 0u);
}

TEST(Ip852Channel, StaleDropsAreExplainedWithBothClocksAndNotBlamedOnTheSecret) {
  std::uint64_t now = kNow;
  SecuredChannel fixture(&now);
  ASSERT_TRUE(fixture.channel);
  EXPECT_TRUE(fixture.channel->DropNotes().empty());
  EXPECT_EQ(fixture.Take({Signed(Packet(0, RequestFrame(1), kSession, kNowStamp - 5000))}).size(),
            0u);
  const auto notes = fixture.channel->DropNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("stale (counter stale-timestamps)"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find(std::to_string(kNowStamp - 5000) + " ms"), std::string::npos);
  EXPECT_NE(notes[0].find("our clock " + std::to_string(kNowStamp)), std::string::npos);
  EXPECT_EQ(notes[0].find("differs"), std::string::npos);

  EXPECT_EQ(fixture.Take({Signed(Packet(1), kOtherSecret)}).size(), 0u);
  const auto both = fixture.channel->DropNotes();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[1].find("(counter bad-digest)"), std::string::npos) << both[1];
}

TEST(Ip852Channel, ZeroWindowTurnsTheTimestampCheckOff) {
  std::uint64_t now = kNow;
  SecuredChannel fixture(&now);
  ASSERT_TRUE(fixture.channel);
  fixture.channel->SetTimestampWindow(0);
  EXPECT_EQ(fixture.Take({Signed(Packet(0, RequestFrame(1), kSession, kNowStamp - 90'000))}).size(),
            1u);
}

TEST(Ip852Channel, TimestampsNoneSendsZero) {
  for (const bool stamp : {true, false}) {
    LoopbackSocket recorder;
    Ip852ChannelConfig config = Config({kLoopback, 0}, {recorder.endpoint()});
    config.wallClock = [] { return kNow; };
    config.stampTimestamps = stamp;
    const auto channel = OpenChannel(config);
    ASSERT_TRUE(channel);
    channel->Send(RequestFrame(1));
    const auto datagram = recorder.Receive();
    ASSERT_TRUE(datagram);
    const auto decoded = lon::DecodeDatagram(*datagram);
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].timestamp, stamp ? kNowStamp : 0u);
  }
}

// The attack on a fresh run: the device's answers recorded in one run of the tool, replayed to
// the next run from the device's own address, within the window. The state the first run
// kept refuses them, whether the device is a listed peer or a loopback sender learned anew;
// the device's next genuine answer still gets through.
TEST(Ip852Channel, StateKeptBetweenRunsRefusesAReplayToAFreshRun) {
  for (const bool learned : {false, true}) {
    SCOPED_TRACE(learned ? "learned peer" : "listed peer");
    const auto directory =
        std::filesystem::temp_directory_path() / ("ip852-state-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto statePath = directory / kIp852StateFile;
    std::filesystem::remove(statePath);
    LoopbackSocket device;
    std::uint64_t now = kNow;
    const auto run = [&] {
      Ip852ChannelConfig config = Config({kLoopback, 0}, {device.endpoint()}, kSecret);
      if (learned) {
        config.peers.clear();
        config.acceptLoopbackSenders = true;
      }
      config.wallClock = [&now] { return now; };
      config.statePath = statePath;
      return OpenChannel(config);
    };
    std::vector<lon::Bytes> recording;
    for (std::uint32_t sequence = 0; sequence < 3; ++sequence) {
      recording.push_back(Signed(Packet(sequence, RequestFrame(1), kSession, kNowStamp)));
    }
    {
      const auto first = run();
      ASSERT_TRUE(first);
      EXPECT_EQ(TakeFrom(device, *first, recording).size(), 3u);
    }
    ASSERT_TRUE(std::filesystem::exists(statePath));
    EXPECT_EQ(std::filesystem::status(statePath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    now += 100;
    const auto second = run();
    ASSERT_TRUE(second);
    EXPECT_EQ(TakeFrom(device, *second, recording).size(), 0u);
    EXPECT_EQ(second->counters().duplicates, 3u);
    EXPECT_EQ(second->peers().size(), learned ? 0u : 1u);  // a replay earns no place
    EXPECT_EQ(TakeFrom(device, *second, {Signed(Packet(3, RequestFrame(2), kSession, kNowStamp))}),
              std::vector<lon::Bytes>{RequestFrame(2)});
    EXPECT_EQ(second->peers(), std::vector<Ip852Endpoint>{device.endpoint()});
    std::filesystem::remove_all(directory);
  }
}

TEST(Ip852Channel, OpenRefusesUnsoundConfigurations) {
  LoopbackSocket taken;
  const Ip852Endpoint peer{kLoopback, 1628};
  const struct {
    Ip852ChannelConfig config;
    std::string error;
  } cases[] = {
      {Config({kLoopback, 0}), "at least one peer"},
      {Config({kLoopback, 0}, {peer, peer}), "listed twice"},
      {Config({kLoopback, 0}, {{kLoopback, 0}}), "not an address and port"},
      {Config(taken.endpoint(), {peer}), "cannot bind to " + taken.endpoint().ToString()},
      {Config({kLoopback, 0}, {peer}, std::nullopt, 1.5), "loss share"},
      {[&] {
         Ip852ChannelConfig config = Config({kLoopback, 0}, {peer});
         config.timestampWindow = 9;
         return config;
       }(),
       "timestamp window must lie between 10 and 60000 ms"},
      {[&] {
         Ip852ChannelConfig config = Config({kLoopback, 0}, {peer});
         config.escrowTime = 5001;
         return config;
       }(),
       "escrow time must lie between 0 and 5000 ms"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Ip852Channel::Open(c.config, error), nullptr) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Ip852Counters, DescribeNamesEveryCounter) {
  Ip852Counters counters;
  counters.notFromPeer = 4;
  counters.lostReceived = 7;
  const std::string text = Describe(counters);
  EXPECT_EQ(text.rfind("frames-sent=0 ", 0), 0u);
  EXPECT_NE(text.find(" not-from-peer=4 "), std::string::npos);
  EXPECT_TRUE(text.ends_with(" lost-received=7"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '='), 28);
}

}  // namespace
}  // namespace ostrane::driver
