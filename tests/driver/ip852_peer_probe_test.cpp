// Ip852Channel::ProbePeers: every peer is sent a Device Configuration Request (CN/IP type 0x63)
// and reported as answering, with its round trip, when its Device Configuration (0x71) comes.
// Source of the exchange: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpMaster.cpp:
// doRFCin hands a 0x63 from any node to doRFCRequest even when its digest fails, which answers
// with doSendDevRegister (a Device Configuration); packet codes as Wireshark's CN/IP dissector
// names them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "driver/ip852_channel.h"
#include "driver/loopback_socket.h"
#include "lon/cnip_device_registration.h"
#include "lon/cnip_fields.h"
#include "lon/cnip_request.h"

namespace ostrane::driver {
namespace {

using test::kLoopback;
using test::LoopbackSocket;

constexpr CnipSecret kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr CnipSecret kOtherSecret = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// A member that answers each Device Configuration Request it gets, signed with `secret` when
// one is given, until it is destroyed.
class FakeMember {
 public:
  explicit FakeMember(std::optional<CnipSecret> secret) : secret_(secret) {}
  ~FakeMember() {
    over_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Answers go to `to`: the tool's channel, once it is open.
  void AnswerTo(const Ip852Endpoint& to) {
    sender_ = to;
    thread_ = std::thread([this] { Serve(); });
  }
  const Ip852Endpoint& endpoint() const { return socket_.endpoint(); }
  int requests() const { return requests_; }

 private:
  void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!over_ && std::chrono::steady_clock::now() < end) {
      const auto datagram = socket_.Receive(std::chrono::milliseconds(20));
      if (!datagram) continue;
      for (const lon::CnipPacket& packet : lon::DecodeDatagram(*datagram).packets) {
        if (packet.type != lon::kCnipTypeDeviceConfigurationRequest) continue;
        if (!lon::CnipRequest::Decode(packet.payload)) continue;
        ++requests_;
        Answer();
      }
    }
  }
  void Answer() {
    lon::CnipDeviceRegistration configuration;
    configuration.unicastAddress = socket_.endpoint().address;
    configuration.unicastPort = socket_.endpoint().port;
    lon::CnipPacket answer =
        lon::CnipConfigPacket(lon::kCnipTypeDeviceConfiguration, configuration.Encode());
    answer.session = 0x5EED;
    if (secret_) {
      answer.flags |= lon::kCnipFlagSecurity;
      answer.digest = ComputeCnipDigest(answer.Encode(), *secret_);
    }
    lon::Bytes out;
    answer.AppendTo(out);
    socket_.SendTo(sender_, out);
  }

  std::optional<CnipSecret> secret_;
  LoopbackSocket socket_;
  Ip852Endpoint sender_;
  std::atomic<bool> over_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::unique_ptr<Ip852Channel> OpenWith(std::vector<Ip852Endpoint> peers,
                                       std::optional<CnipSecret> secret) {
  Ip852ChannelConfig config;
  config.local = {kLoopback, 0};
  config.peers = std::move(peers);
  config.secret = secret;
  // The fake stamps 0: a member without a clock, not checked against the window.
  std::string error;
  auto channel = Ip852Channel::Open(std::move(config), error);
  EXPECT_NE(channel, nullptr) << error;
  return channel;
}

TEST(Ip852PeerProbe, EachPeerIsReportedAsAnsweringWithItsSecretOrSilent) {
  struct Case {
    const char* name;
    std::optional<CnipSecret> ours;
    std::optional<CnipSecret> theirs;
    bool authentic;
  };
  const Case cases[] = {
      {"no secret either side", std::nullopt, std::nullopt, true},
      {"the same secret", kSecret, kSecret, true},
      {"another secret", kSecret, kOtherSecret, false},
      {"a secret only the peer holds", std::nullopt, kSecret, false},
      {"a secret only we hold", kSecret, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMember member(c.theirs);
    const LoopbackSocket silent;
    auto channel = OpenWith({member.endpoint(), silent.endpoint()}, c.ours);
    ASSERT_NE(channel, nullptr);
    member.AnswerTo(channel->localEndpoint());
    const std::vector<Ip852PeerAnswer> answers =
        channel->ProbePeers(std::chrono::milliseconds(500));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].peer, member.endpoint());
    EXPECT_TRUE(answers[0].answered);
    EXPECT_EQ(answers[0].authentic, c.authentic);
    EXPECT_GT(answers[0].roundTrip.count(), 0);
    EXPECT_EQ(answers[1].peer, silent.endpoint());
    EXPECT_FALSE(answers[1].answered);
    EXPECT_EQ(answers[1].roundTrip.count(), 0);
    EXPECT_EQ(member.requests(), 1);
    // The request went out sealed as every packet of the channel: the silent peer got it too.
    const auto request = silent.Receive(std::chrono::milliseconds(500));
    ASSERT_TRUE(request);
    const lon::CnipDatagram decoded = lon::DecodeDatagram(*request);
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].type, lon::kCnipTypeDeviceConfigurationRequest);
    EXPECT_EQ(decoded.packets[0].digest.has_value(), c.ours.has_value());
  }
}

}  // namespace
}  // namespace ostrane::driver
