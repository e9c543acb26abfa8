#include "apps/ostrane-config-server/config_server.h"

#include <algorithm>
#include <utility>

#include "lon/cnip_acknowledge.h"
#include "lon/cnip_channel_membership.h"
#include "lon/cnip_device_registration.h"
#include "lon/cnip_request.h"

namespace ostrane::configserver {

namespace {

constexpr std::uint8_t kAckRefused = 4;
constexpr std::uint8_t kAckNotSupported = 5;

}  // namespace

ConfigServer::ConfigServer(ServerSettings settings, SendPacket send,
                           std::function<std::uint64_t()> wallMillis)
    : settings_(std::move(settings)), send_(std::move(send)), wallMillis_(std::move(wallMillis)) {
  for (const driver::Ip852Endpoint& endpoint : settings_.members) {
    members_.emplace_back();
    members_.back().endpoint = endpoint;
  }
}

std::size_t ConfigServer::membersInList() const {
  return members_.size();
}

std::string ConfigServer::TakeLog() {
  return std::exchange(log_, {});
}

ConfigServer::Member* ConfigServer::Find(const driver::Ip852Endpoint& endpoint) {
  const auto found = std::find_if(members_.begin(), members_.end(),
                                  [&](const Member& m) { return m.endpoint == endpoint; });
  return found == members_.end() ? nullptr : &*found;
}

std::uint32_t ConfigServer::NextDate() {
  // Seconds since 1900, never the same twice: two changes within a second still order.
  lastDate_ = std::max(lon::CnipDateTime(wallMillis_()), lastDate_ + 1);
  return lastDate_;
}

void ConfigServer::Take(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender) {
  switch (packet.type) {
    case lon::kCnipTypeDeviceRegistration:
      Register(packet, sender);
      return;
    case lon::kCnipTypeChannelRouting:
      KeepRouting(packet, sender);
      return;
    case lon::kCnipTypeChannelMembershipRequest:
      SendMembership(sender);
      return;
    case lon::kCnipTypeChannelRoutingRequest:
      SendRoutingOf(packet, sender);
      return;
    case lon::kCnipTypeAcknowledge:
    case lon::kCnipTypeDeviceConfiguration:
    case lon::kCnipTypeData:
      return;
    default:
      Acknowledge(kAckNotSupported, packet, sender);
      return;
  }
}

void ConfigServer::Register(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender) {
  const auto registration = lon::CnipDeviceRegistration::Decode(packet.payload);
  if (!registration) return;
  driver::Ip852Endpoint endpoint{registration->unicastAddress, registration->unicastPort};
  if (endpoint.address == 0) endpoint = sender;
  Member* member = Find(endpoint);
  if (member == nullptr) {
    log_ += "refused " + endpoint.ToString() + ": not in the member list\n";
    Acknowledge(kAckRefused, packet, sender);
    return;
  }
  member->registered = true;
  log_ += "registered " + endpoint.ToString() + "\n";
  lon::CnipDeviceRegistration configuration = *registration;
  configuration.dateTime = NextDate();
  configuration.channelTimeout = settings_.channelTimeout;
  configuration.configServer = {settings_.local.address, settings_.local.port};
  configuration.membershipDateTime = membershipDate_;
  send_(lon::CnipConfigPacket(lon::kCnipTypeDeviceConfiguration, configuration.Encode()), endpoint);
}

void ConfigServer::KeepRouting(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender) {
  Member* member = Find(sender);
  const auto routing = lon::CnipChannelRouting::Decode(packet.payload);
  if (member == nullptr || !member->registered || !routing) return;
  member->routing = *routing;
  member->routing.dateTime = NextDate();
  member->routed = true;
  membershipDate_ = member->routing.dateTime;
  log_ += "routing of " + sender.ToString() + "; membership sent to every member\n";
  for (const Member& each : members_) {
    if (each.registered && each.routed) SendMembership(each.endpoint);
  }
}

void ConfigServer::SendMembership(const driver::Ip852Endpoint& to) {
  lon::CnipChannelMembership membership;
  membership.dateTime = membershipDate_;
  for (const Member& member : members_) {
    if (!member.registered || !member.routed) continue;
    membership.members.push_back(
        {member.endpoint.address, member.endpoint.port, member.routing.dateTime});
  }
  send_(lon::CnipConfigPacket(lon::kCnipTypeChannelMembership, membership.Encode()), to);
}

void ConfigServer::SendRoutingOf(const lon::CnipPacket& packet,
                                 const driver::Ip852Endpoint& sender) {
  const auto request = lon::CnipRequest::Decode(packet.payload);
  bool sent = false;
  for (const Member& member : members_) {
    if (!request || member.endpoint.address != request->address || !member.routed) continue;
    send_(lon::CnipConfigPacket(lon::kCnipTypeChannelRouting, member.routing.Encode()), sender);
    sent = true;
  }
  if (!sent) Acknowledge(kAckRefused, packet, sender);
}

void ConfigServer::Acknowledge(std::uint8_t code, const lon::CnipPacket& request,
                               const driver::Ip852Endpoint& to) {
  const auto asked = lon::CnipRequest::Decode(request.payload);
  lon::CnipAcknowledge ack;
  ack.dateTime = lon::CnipDateTime(wallMillis_());
  ack.code = static_cast<lon::CnipAckCode>(code);
  ack.requestId = asked ? asked->requestId : 0;
  send_(lon::CnipConfigPacket(lon::kCnipTypeAcknowledge, ack.Encode()), to);
}

}  // namespace ostrane::configserver
