// The member's side of the configuration-server exchange, driven packet by packet. Facts from
// github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpMaster.cpp: doRFCin (a Device
// Configuration is acknowledged, then the member sends its Channel Routing and asks for the
// Channel Membership; membership and routing count only from the configuration server; a
// membership is taken only when later than the one held) and doRFCRequest (a Channel Routing
// Request about us is answered with our routing, others refused; the send list is not
// supported).
#include "driver/ip852_config_client.h"

#include <gtest/gtest.h>

#include "lon/cnip_acknowledge.h"
#include "lon/cnip_channel_membership.h"
#include "lon/cnip_channel_routing.h"
#include "lon/cnip_device_registration.h"
#include "lon/cnip_request.h"

namespace ostrane::driver {
namespace {

const Ip852Endpoint kServer{0x7F000001, 1629};
const Ip852Endpoint kUs{0x7F000001, 1700};
const Ip852Endpoint kDevice{0x7F000001, 1701};
constexpr std::uint64_t kNow = 1'765'000'000'000;

struct Sent {
  lon::CnipPacket packet;
  Ip852Endpoint to;
};

struct Fixture {
  Fixture()
      : client(
            {kServer, kUs, true, 1000, "tool"},
            [this](lon::CnipPacket packet, const Ip852Endpoint& to) {
              sent.push_back({std::move(packet), to});
            },
            [] { return kNow; }) {}
  std::vector<std::uint8_t> Types() const {
    std::vector<std::uint8_t> types;
    for (const Sent& s : sent) types.push_back(s.packet.type);
    return types;
  }
  static lon::CnipPacket Packet(std::uint8_t type, lon::Bytes payload) {
    lon::CnipPacket packet;
    packet.type = type;
    packet.payload = std::move(payload);
    return packet;
  }
  void Configure(std::uint16_t channelTimeout) {
    lon::CnipDeviceRegistration configuration;
    configuration.channelTimeout = channelTimeout;
    client.Take(Packet(lon::kCnipTypeDeviceConfiguration, configuration.Encode()), kServer);
  }
  void Membership(std::uint32_t dateTime, const Ip852Endpoint& from = kServer) {
    lon::CnipChannelMembership membership;
    membership.dateTime = dateTime;
    membership.members = {{kUs.address, kUs.port, 1}, {kDevice.address, kDevice.port, 2}};
    client.Take(Packet(lon::kCnipTypeChannelMembership, membership.Encode()), from);
  }

  std::vector<Sent> sent;
  Ip852ConfigClient client;
};

TEST(Ip852ConfigClient, RegistersWithTheServerNamingItsAddressAndAuthentication) {
  Fixture f;
  f.client.Start();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].to, kServer);
  EXPECT_EQ(f.sent[0].packet.type, lon::kCnipTypeDeviceRegistration);
  const auto registration = lon::CnipDeviceRegistration::Decode(f.sent[0].packet.payload);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->unicastAddress, kUs.address);
  EXPECT_EQ(registration->unicastPort, kUs.port);
  EXPECT_EQ(registration->configServer, (lon::CnipAddressPort{kServer.address, kServer.port}));
  EXPECT_EQ(registration->lonTalkFlags, lon::kCnipLonTalkFlagAuthentication);
  EXPECT_EQ(registration->channelTimeout, 1000);
  EXPECT_EQ(registration->dateTime, lon::CnipDateTime(kNow));
  EXPECT_EQ(registration->name, "tool");
}

TEST(Ip852ConfigClient, AcknowledgesTheConfigurationThenSendsItsRoutingAndAsksForMembers) {
  Fixture f;
  f.Configure(0);
  EXPECT_EQ(f.Types(),
            (std::vector<std::uint8_t>{lon::kCnipTypeAcknowledge, lon::kCnipTypeChannelRouting,
                                       lon::kCnipTypeChannelMembershipRequest}));
  const auto ack = lon::CnipAcknowledge::Decode(f.sent[0].packet.payload);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->code, lon::CnipAckCode::kOk);
  const auto routing = lon::CnipChannelRouting::Decode(f.sent[1].packet.payload);
  ASSERT_TRUE(routing);
  EXPECT_EQ(routing->unicast, (lon::CnipAddressPort{kUs.address, kUs.port}));
  EXPECT_EQ(f.client.channelTimeout(), std::optional<std::uint16_t>(0));
  EXPECT_FALSE(f.client.joined());
}

TEST(Ip852ConfigClient, TakesTheServersMembershipLeavingItselfOutAndAsksForEachRouting) {
  Fixture f;
  f.Membership(100);
  ASSERT_TRUE(f.client.joined());
  ASSERT_EQ(f.client.members().size(), 1u);
  EXPECT_EQ(f.client.members()[0].endpoint, kDevice);
  EXPECT_EQ(f.client.members()[0].learntAt, static_cast<std::int64_t>(kNow / 1000));
  ASSERT_EQ(f.Types(), std::vector<std::uint8_t>{lon::kCnipTypeChannelRoutingRequest});
  const auto request = lon::CnipRequest::Decode(f.sent[0].packet.payload);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->address, kDevice.address);
  EXPECT_EQ(f.client.routedMembers(), 0u);

  lon::CnipChannelRouting routing;
  routing.unicast = {kDevice.address, kDevice.port};
  f.client.Take(Fixture::Packet(lon::kCnipTypeChannelRouting, routing.Encode()), kServer);
  EXPECT_EQ(f.client.routedMembers(), 1u);
}

TEST(Ip852ConfigClient, IgnoresMembershipsFromOthersAndOlderOnes) {
  Fixture f;
  f.Membership(100, kDevice);
  EXPECT_FALSE(f.client.joined());
  EXPECT_EQ(f.client.counters().notFromServer, 1u);
  f.Membership(100);
  f.Membership(99);
  EXPECT_EQ(f.client.counters().staleMemberships, 1u);
  EXPECT_EQ(f.client.membershipDateTime(), 100u);
}

TEST(Ip852ConfigClient, AnswersRequestsAsAMemberDoes) {
  const struct {
    const char* name;
    std::uint8_t type;
    std::uint32_t address;
    std::uint8_t answer;
    std::optional<lon::CnipAckCode> code;
  } cases[] = {
      {"routing of us", lon::kCnipTypeChannelRoutingRequest, kUs.address,
       lon::kCnipTypeChannelRouting, std::nullopt},
      {"routing of another", lon::kCnipTypeChannelRoutingRequest, 0x0A000001,
       lon::kCnipTypeAcknowledge, lon::CnipAckCode::kRefused},
      {"configuration", lon::kCnipTypeDeviceConfigurationRequest, 0,
       lon::kCnipTypeDeviceConfiguration, std::nullopt},
      {"send list", lon::kCnipTypeSendListRequest, 0, lon::kCnipTypeAcknowledge,
       lon::CnipAckCode::kNotSupported},
  };
  for (const auto& c : cases) {
    Fixture f;
    lon::CnipRequest request;
    request.requestId = 7;
    request.address = c.address;
    f.client.Take(Fixture::Packet(c.type, request.Encode()), kDevice);
    ASSERT_EQ(f.sent.size(), 1u) << c.name;
    EXPECT_EQ(f.sent[0].to, kDevice) << c.name;
    EXPECT_EQ(f.sent[0].packet.type, c.answer) << c.name;
    if (c.code) {
      const auto ack = lon::CnipAcknowledge::Decode(f.sent[0].packet.payload);
      ASSERT_TRUE(ack) << c.name;
      EXPECT_EQ(ack->code, *c.code) << c.name;
      EXPECT_EQ(ack->requestId, 7) << c.name;
    }
  }
}

}  // namespace
}  // namespace ostrane::driver
