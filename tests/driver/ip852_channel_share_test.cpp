// One IP-852 channel shared by several host nodes: each handle gets the frames addressed to its
// own node and every frame addressed to all, on one socket; the shared channels of a process
// live while a handle is open on them.
#include "driver/ip852_channel_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/loopback_socket.h"
#include "driver/shared_channels.h"
#include "lon/cnip_packet.h"
#include "lon/frame.h"
#include "lon/frame_builders.h"

namespace ostrane::driver {
namespace {

using test::kLoopback;
using test::LoopbackSocket;

constexpr lon::NeuronId kDevice = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
constexpr lon::SubnetNode kDeviceNode{1, 20};

lon::Domain DomainOf(std::initializer_list<std::uint8_t> bytes) {
  return *lon::Domain::FromBytes(std::vector<std::uint8_t>(bytes));
}

const lon::Domain kSite = DomainOf({0x11});
const lon::Domain kOtherSite = DomainOf({0x22});

// A Read Memory request from a host node to the device; tid tells the test frames apart.
lon::Frame Request(lon::SubnetNode from, const lon::Domain& domain, std::uint8_t tid) {
  const std::uint8_t apdu[] = {0x6D, 0x01, 0x00, 0x0D, 0x08};
  return lon::MakeRequestFrame(lon::Address::ToNeuronId(from, kDevice), domain, tid, apdu);
}

// The device's answer to that request: addressed to the node the request came from.
lon::Bytes Response(lon::SubnetNode to, const lon::Domain& domain, std::uint8_t tid) {
  const std::uint8_t data[] = {0x2D, tid};
  return lon::MakeResponseFrame(Request(to, domain, tid), kDeviceNode, data).Encode();
}

lon::Bytes Ack(lon::SubnetNode to, const lon::Domain& domain, std::uint8_t tid) {
  const std::uint8_t apdu[] = {0x6D};
  return lon::MakeAckFrame(
             lon::MakeAckdFrame(lon::Address::ToNeuronId(to, kDevice), domain, tid, apdu),
             kDeviceNode)
      .Encode();
}

lon::Bytes ServicePin(std::uint8_t tid) {
  const std::uint8_t apdu[] = {0x7F, tid};
  return lon::MakeUnackdFrame(lon::Address::Broadcast(kDeviceNode), lon::Domain{}, apdu).Encode();
}

lon::Bytes ToNeuronId(std::uint8_t tid) {
  const std::uint8_t apdu[] = {0x6D, tid};
  return lon::MakeUnackdFrame(lon::Address::ToNeuronId(kDeviceNode, {9, 9, 9, 9, 9, 9}),
                              lon::Domain{}, apdu)
      .Encode();
}

// A channel on 127.0.0.1 whose one peer is a plain socket the test plays the devices with.
struct SharedWithPeer {
  SharedWithPeer() {
    Ip852ChannelConfig config;
    config.local = {kLoopback, 0};
    config.peers = {peer.endpoint()};
    std::string error;
    auto channel = Ip852Channel::Open(std::move(config), error);
    EXPECT_NE(channel, nullptr) << error;
    local = channel->localEndpoint();
    share = std::make_unique<Ip852ChannelShare>(std::move(channel));
  }
  void Inject(const lon::Bytes& frame) {
    peer.SendTo(local, lon::CnipPacket::Data(frame, 0x5EED, sequence++).Encode());
  }

  LoopbackSocket peer;
  Ip852Endpoint local;
  std::unique_ptr<Ip852ChannelShare> share;
  std::uint32_t sequence = 1;
};

// What a handle receives until nothing more comes for 100 ms.
std::vector<lon::Bytes> Drain(lon::Channel& handle) {
  std::vector<lon::Bytes> frames;
  for (int i = 0; i < 64; ++i) {
    auto frame = handle.Receive(handle.clock().Now() + lon::Micros(100'000));
    if (!frame) break;
    frames.push_back(std::move(*frame));
  }
  return frames;
}

TEST(Ip852ChannelShare, EachFrameGoesToTheHandlesItIsAddressedTo) {
  SharedWithPeer rig;
  struct Node {
    lon::Domain domain;
    lon::SubnetNode address;
  };
  const Node nodes[] = {{kSite, {1, 1}}, {kSite, {1, 2}}, {kOtherSite, {1, 1}}, {{}, {0, 0}}};
  std::vector<std::unique_ptr<Ip852ChannelShare::Handle>> handles;
  for (const Node& node : nodes) {
    handles.push_back(rig.share->Join());
    handles.back()->SetLocalAddress(node.domain, node.address);
  }
  ASSERT_EQ(rig.share->handles(), 4u);

  struct Case {
    const char* what;
    lon::Bytes frame;
    std::vector<std::size_t> to;  // indexes into nodes
  };
  const std::vector<Case> cases = {
      {"response to 1/2", Response({1, 2}, kSite, 1), {1}},
      {"response to 1/1", Response({1, 1}, kSite, 2), {0}},
      {"ack to 1/1", Ack({1, 1}, kSite, 3), {0}},
      {"response to 1/1 of the other domain", Response({1, 1}, kOtherSite, 4), {2}},
      {"response to an unconfigured node", Response({0, 0}, lon::Domain{}, 5), {3}},
      {"response to a node no handle has", Response({1, 9}, kSite, 6), {}},
      {"service pin, broadcast", ServicePin(7), {0, 1, 2, 3}},
      {"message to a Neuron ID", ToNeuronId(8), {0, 1, 2, 3}},
  };
  for (const Case& c : cases) rig.Inject(c.frame);

  std::vector<std::vector<lon::Bytes>> received;
  for (auto& handle : handles) received.push_back(Drain(*handle));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t h = 0; h < handles.size(); ++h) {
      const bool expected = std::find(c.to.begin(), c.to.end(), h) != c.to.end();
      const bool got =
          std::find(received[h].begin(), received[h].end(), c.frame) != received[h].end();
      EXPECT_EQ(got, expected) << "handle " << h;
    }
  }
  EXPECT_EQ(rig.share->unaddressed(), 1u);
}

// Two host nodes on two threads, each waiting for the answer to its own request: the device
// answers the later request first, and each answer reaches the node it is for, whichever
// thread was reading the socket when it came.
TEST(Ip852ChannelShare, ThreadsWaitingAtOnceEachGetTheirOwnAnswer) {
  SharedWithPeer rig;
  const lon::SubnetNode addresses[] = {{1, 1}, {1, 2}};
  std::vector<std::unique_ptr<Ip852ChannelShare::Handle>> handles;
  for (const lon::SubnetNode& address : addresses) {
    handles.push_back(rig.share->Join());
    handles.back()->SetLocalAddress(kSite, address);
  }
  std::optional<lon::Bytes> answers[2];
  {
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < 2; ++w) {
      workers.emplace_back([&, w] {
        lon::Channel& handle = *handles[w];
        handle.Send(Request(addresses[w], kSite, static_cast<std::uint8_t>(w + 1)).Encode());
        answers[w] = handle.Receive(handle.clock().Now() + lon::Micros(3'000'000));
      });
    }
    // Both requests are out before either is answered; then the answers in reverse order.
    std::vector<lon::Frame> requests;
    for (int i = 0; i < 2; ++i) {
      const auto datagram = rig.peer.Receive();
      ASSERT_TRUE(datagram);
      const lon::CnipDatagram decoded = lon::DecodeDatagram(*datagram);
      ASSERT_EQ(decoded.packets.size(), 1u);
      const auto frame = lon::Frame::Decode(decoded.packets[0].payload);
      ASSERT_TRUE(frame);
      requests.push_back(*frame);
    }
    std::reverse(requests.begin(), requests.end());
    for (const lon::Frame& request : requests) {
      rig.Inject(Response(request.address.source, request.domain, request.tid));
    }
  }
  for (std::size_t w = 0; w < 2; ++w) {
    SCOPED_TRACE(w);
    ASSERT_TRUE(answers[w]);
    EXPECT_EQ(*answers[w], Response(addresses[w], kSite, static_cast<std::uint8_t>(w + 1)));
  }
}

TEST(Ip852ChannelShare, AHandleWithNothingForItGivesUpAtItsDeadline) {
  SharedWithPeer rig;
  auto handle = rig.share->Join();
  handle->SetLocalAddress(kSite, {1, 1});
  rig.Inject(Response({1, 2}, kSite, 1));  // for another node
  const lon::Micros deadline = handle->clock().Now() + lon::Micros(50'000);
  EXPECT_EQ(handle->Receive(deadline), std::nullopt);
  EXPECT_GE(handle->clock().Now(), deadline);
}

TEST(SharedChannels, OneChannelPerNameWhileAHandleIsOpen) {
  LoopbackSocket peer;
  int built = 0;
  const auto make = [&]() -> std::unique_ptr<Ip852Channel> {
    ++built;
    Ip852ChannelConfig config;
    config.local = {kLoopback, 0};
    config.peers = {peer.endpoint()};
    std::string error;
    return Ip852Channel::Open(std::move(config), error);
  };
  const auto channels = std::make_shared<SharedChannels>();
  auto first = channels->Open("lon1", make);
  auto second = channels->Open("lon1", make);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(channels->openChannels(), 1u);

  // One socket, one session, one sequence: the peer sees the two nodes as one member.
  first->Send(Request({1, 1}, kSite, 1).Encode());
  second->Send(Request({1, 2}, kSite, 2).Encode());
  std::vector<lon::CnipPacket> packets;
  for (int i = 0; i < 2; ++i) {
    const auto datagram = peer.Receive();
    ASSERT_TRUE(datagram);
    const lon::CnipDatagram decoded = lon::DecodeDatagram(*datagram);
    ASSERT_EQ(decoded.packets.size(), 1u);
    packets.push_back(decoded.packets[0]);
  }
  EXPECT_EQ(packets[0].session, packets[1].session);
  EXPECT_EQ(packets[1].sequence, packets[0].sequence + 1);

  first.reset();
  EXPECT_EQ(channels->openChannels(), 1u);
  second.reset();
  EXPECT_EQ(channels->openChannels(), 0u);
  auto again = channels->Open("lon1", make);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(built, 2);

  // A channel that cannot be built leaves nothing behind.
  EXPECT_EQ(channels->Open("lon2", [] { return std::unique_ptr<Ip852Channel>(); }), nullptr);
  EXPECT_EQ(channels->openChannels(), 1u);
}

}  // namespace
}  // namespace ostrane::driver
