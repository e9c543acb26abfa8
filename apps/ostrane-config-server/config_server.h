// ConfigServer: the configuration server's side of an IP-852 channel, written from the
// documents' description of what a server sends its members, for rehearsals: it keeps the
// channel's member list (the addresses a file names) and tells every member who the others are.
//
//   Device Registration from a listed member  -> Device Configuration to it (the channel
//                                                timeout among its settings)
//   Device Registration from anyone else       -> Acknowledge "refused"
//   Channel Routing from a registered member   -> kept; a later Channel Membership goes to
//                                                every registered member
//   Channel Membership Request                 -> the Channel Membership
//   Channel Routing Request (an address)       -> the routing of the members at that address,
//                                                or Acknowledge "refused"
//   any other request                          -> Acknowledge "not supported"
// A member is in the membership once it registered and sent its routing. Membership dates are
// seconds since 1900 and grow with every change, so a member takes each new list.
//
// Socket-free: the program hands it the packets that passed authentication and sends what it
// returns. Sources: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpMaster.cpp (what
// a member sends and expects back); docs/ip852.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/ip852_endpoint.h"
#include "lon/cnip_channel_routing.h"
#include "lon/cnip_packet.h"

namespace ostrane::configserver {

struct ServerSettings {
  driver::Ip852Endpoint local;
  std::vector<driver::Ip852Endpoint> members;  // who may register
  std::uint16_t channelTimeout = 0;            // ms; 0: members check no timestamps
};

class ConfigServer {
 public:
  using SendPacket = std::function<void(lon::CnipPacket packet, const driver::Ip852Endpoint& to)>;

  ConfigServer(ServerSettings settings, SendPacket send, std::function<std::uint64_t()> wallMillis);

  void Take(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender);

  // "registered 127.0.0.1:1700" and similar lines for the log; empty when nothing happened.
  std::string TakeLog();
  std::size_t membersInList() const;

 private:
  struct Member {
    driver::Ip852Endpoint endpoint;
    bool registered = false;
    bool routed = false;
    lon::CnipChannelRouting routing;
  };

  Member* Find(const driver::Ip852Endpoint& endpoint);
  std::uint32_t NextDate();
  void Register(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender);
  void KeepRouting(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender);
  void SendMembership(const driver::Ip852Endpoint& to);
  void SendRoutingOf(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender);
  void Acknowledge(std::uint8_t code, const lon::CnipPacket& request,
                   const driver::Ip852Endpoint& to);

  ServerSettings settings_;
  SendPacket send_;
  std::function<std::uint64_t()> wallMillis_;
  std::vector<Member> members_;
  std::uint32_t membershipDate_ = 0;
  std::uint32_t lastDate_ = 0;
  std::string log_;
};

}  // namespace ostrane::configserver
