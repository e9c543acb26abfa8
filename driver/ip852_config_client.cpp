#include "driver/ip852_config_client.h"

#include <algorithm>

#include "lon/cnip_acknowledge.h"
#include "lon/cnip_channel_membership.h"
#include "lon/cnip_channel_routing.h"
#include "lon/cnip_device_registration.h"
#include "lon/cnip_request.h"

namespace ostrane::driver {

namespace {

// Request IDs of our Channel Routing Requests: one per member, above those of other requests.
constexpr std::uint16_t kFirstRoutingRequest = 1000;

}  // namespace

Ip852ConfigClient::Ip852ConfigClient(Ip852ConfigClientSettings settings, SendPacket send,
                                     std::function<std::uint64_t()> wallMillis)
    : settings_(std::move(settings)), send_(std::move(send)), wallMillis_(std::move(wallMillis)) {}

std::uint32_t Ip852ConfigClient::DateTime() const {
  return lon::CnipDateTime(wallMillis_());
}

void Ip852ConfigClient::Restore(const std::vector<Ip852Member>& members,
                                std::uint32_t membershipDateTime) {
  members_ = members;
  membershipDateTime_ = membershipDateTime;
}

void Ip852ConfigClient::Start() {
  SendRegistration(lon::kCnipTypeDeviceRegistration, settings_.server);
}

void Ip852ConfigClient::SendRegistration(std::uint8_t type, const Ip852Endpoint& to) {
  lon::CnipDeviceRegistration r;
  r.dateTime = DateTime();
  r.lonTalkFlags = settings_.authenticated ? lon::kCnipLonTalkFlagAuthentication : 0;
  r.channelTimeout = channelTimeout_.value_or(settings_.channelTimeout);
  r.unicastAddress = settings_.local.address;
  r.unicastPort = settings_.local.port;
  r.membershipDateTime = membershipDateTime_;
  r.configServer = {settings_.server.address, settings_.server.port};
  r.name = settings_.name;
  send_(lon::CnipConfigPacket(type, r.Encode()), to);
}

void Ip852ConfigClient::SendRouting(const Ip852Endpoint& to) {
  lon::CnipChannelRouting routing;
  routing.dateTime = DateTime();
  routing.unicast = {settings_.local.address, settings_.local.port};
  routing.lonTalkFlags = settings_.authenticated ? lon::kCnipLonTalkFlagAuthentication : 0;
  send_(lon::CnipConfigPacket(lon::kCnipTypeChannelRouting, routing.Encode()), to);
}

void Ip852ConfigClient::SendRequest(std::uint8_t type, std::uint16_t requestId,
                                    std::uint32_t address) {
  lon::CnipRequest request;
  request.dateTime = DateTime();
  request.requestId = requestId;
  request.address = address;
  send_(lon::CnipConfigPacket(type, request.Encode()), settings_.server);
}

void Ip852ConfigClient::SendAck(lon::CnipAckCode code, std::uint16_t requestId,
                                const Ip852Endpoint& to) {
  const lon::CnipAcknowledge ack{DateTime(), code, requestId, 0};
  send_(lon::CnipConfigPacket(lon::kCnipTypeAcknowledge, ack.Encode()), to);
}

void Ip852ConfigClient::Take(const lon::CnipPacket& packet, const Ip852Endpoint& sender) {
  const bool fromServer = sender == settings_.server;
  switch (packet.type) {
    case lon::kCnipTypeDeviceConfiguration:
    case lon::kCnipTypeChannelMembership:
    case lon::kCnipTypeChannelRouting:
    case lon::kCnipTypeSendList:
      if (!fromServer) {
        ++counters_.notFromServer;
        return;
      }
      break;
    case lon::kCnipTypeAcknowledge:
      if (const auto ack = lon::CnipAcknowledge::Decode(packet.payload);
          fromServer && ack && ack->code == lon::CnipAckCode::kRefused) {
        refused_ = true;
      }
      return;
    default:
      AnswerRequest(packet, sender);
      return;
  }
  ++counters_.packetsTaken;
  if (packet.type == lon::kCnipTypeDeviceConfiguration) TakeConfiguration(packet);
  if (packet.type == lon::kCnipTypeChannelMembership) TakeMembership(packet);
  if (packet.type == lon::kCnipTypeChannelRouting) TakeRouting(packet);
  // A send list names where a router sends; a member that sends to every member needs none.
}

void Ip852ConfigClient::TakeConfiguration(const lon::CnipPacket& packet) {
  const auto configuration = lon::CnipDeviceRegistration::Decode(packet.payload);
  if (!configuration) {
    ++counters_.malformed;
    SendAck(lon::CnipAckCode::kBadMessage, 0, settings_.server);
    return;
  }
  channelTimeout_ = configuration->channelTimeout;
  SendAck(lon::CnipAckCode::kOk, 0, settings_.server);
  SendRouting(settings_.server);
  SendRequest(lon::kCnipTypeChannelMembershipRequest, 0, 0);
}

void Ip852ConfigClient::TakeMembership(const lon::CnipPacket& packet) {
  const auto membership = lon::CnipChannelMembership::Decode(packet.payload);
  if (!membership) {
    ++counters_.malformed;
    return;
  }
  // The same date again still answers our request: the list held is current.
  if (joined_ && membership->dateTime <= membershipDateTime_) {
    if (membership->dateTime < membershipDateTime_) ++counters_.staleMemberships;
    return;
  }
  if (!joined_ && membership->dateTime < membershipDateTime_) {
    ++counters_.staleMemberships;
    return;
  }
  joined_ = true;
  membershipDateTime_ = membership->dateTime;
  const auto now = static_cast<std::int64_t>(wallMillis_() / 1000);
  members_.clear();
  routed_.clear();
  for (const lon::CnipDatedMember& entry : membership->members) {
    const Ip852Endpoint endpoint{entry.address, entry.port};
    if (endpoint == settings_.local) continue;
    members_.push_back({endpoint, now});
  }
  for (std::size_t i = 0; i < members_.size(); ++i) {
    SendRequest(lon::kCnipTypeChannelRoutingRequest,
                static_cast<std::uint16_t>(kFirstRoutingRequest + i), members_[i].endpoint.address);
  }
}

void Ip852ConfigClient::TakeRouting(const lon::CnipPacket& packet) {
  const auto routing = lon::CnipChannelRouting::Decode(packet.payload);
  if (!routing) {
    ++counters_.malformed;
    return;
  }
  const Ip852Endpoint endpoint{routing->unicast.address, routing->unicast.port};
  const bool member = std::any_of(members_.begin(), members_.end(),
                                  [&](const Ip852Member& m) { return m.endpoint == endpoint; });
  if (member && std::find(routed_.begin(), routed_.end(), endpoint) == routed_.end()) {
    routed_.push_back(endpoint);
  }
}

void Ip852ConfigClient::AnswerRequest(const lon::CnipPacket& packet, const Ip852Endpoint& sender) {
  const auto request = lon::CnipRequest::Decode(packet.payload);
  switch (packet.type) {
    case lon::kCnipTypeDeviceConfigurationRequest:
      SendRegistration(lon::kCnipTypeDeviceConfiguration, sender);
      return;
    case lon::kCnipTypeChannelRoutingRequest:
      if (request && request->address == settings_.local.address) {
        SendRouting(sender);
      } else {
        SendAck(lon::CnipAckCode::kRefused, request ? request->requestId : 0, sender);
      }
      return;
    case lon::kCnipTypeChannelMembershipRequest:
      SendAck(lon::CnipAckCode::kRefused, request ? request->requestId : 0, sender);
      return;
    case lon::kCnipTypeSendListRequest:
    case lon::kCnipTypeStatisticsRequest:
      SendAck(lon::CnipAckCode::kNotSupported, request ? request->requestId : 0, sender);
      return;
    default:
      return;  // a device registration or anything else is the server's business
  }
}

}  // namespace ostrane::driver
