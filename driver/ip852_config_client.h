// Ip852ConfigClient: the member's side of the IP-852 configuration-server exchange, as a
// router or device of the channel plays it. It holds no socket: the channel hands it the
// configuration packets it received and sends what it returns.
//
// Joining: Start sends a Device Registration to the server. The server answers with a Device
// Configuration (its settings for us: the channel timeout among them), which we acknowledge;
// we then send the server our Channel Routing and ask for the Channel Membership. A membership
// later than the one held replaces the member list (we leave ourselves out) and is followed by
// a Channel Routing Request per member; joined() is true once a membership was taken.
// Membership, routing and send-list packets count only from the server's address and port;
// from anyone else they are ignored. Any member may ask us for our Device Configuration or
// Channel Routing and is answered; other requests get the acknowledgement a member gives
// (refused, or not supported for the send list).
//
// Sources: github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpMaster.cpp (doRFCin,
// doRFCRequest, doSendDevRegister): docs/ip852.md describes the exchange step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/ip852_driver_state.h"
#include "driver/ip852_endpoint.h"
#include "lon/cnip_acknowledge.h"
#include "lon/cnip_packet.h"

namespace ostrane::driver {

struct Ip852ConfigClientSettings {
  Ip852Endpoint server;
  Ip852Endpoint local;  // the address and port the server lists us with
  bool authenticated = false;
  std::uint16_t channelTimeout = 0;  // ours, announced in the registration
  std::string name = "ostrane";
};

struct Ip852ConfigCounters {
  std::uint64_t packetsTaken = 0;
  std::uint64_t notFromServer = 0;  // membership, routing or send list from someone else
  std::uint64_t malformed = 0;
  std::uint64_t staleMemberships = 0;  // not later than the one held
  bool operator==(const Ip852ConfigCounters&) const = default;
};

class Ip852ConfigClient {
 public:
  // Sends a configuration packet (type and payload set; the channel fills in the header).
  using SendPacket = std::function<void(lon::CnipPacket packet, const Ip852Endpoint& to)>;

  Ip852ConfigClient(Ip852ConfigClientSettings settings, SendPacket send,
                    std::function<std::uint64_t()> wallMillis);

  // From an earlier run: the members a server named then, and the date of that membership.
  void Restore(const std::vector<Ip852Member>& members, std::uint32_t membershipDateTime);
  void Start();
  void Take(const lon::CnipPacket& packet, const Ip852Endpoint& sender);

  bool joined() const { return joined_; }
  // The members the server named, without us.
  const std::vector<Ip852Member>& members() const { return members_; }
  std::uint32_t membershipDateTime() const { return membershipDateTime_; }
  // The channel timeout of the server's last Device Configuration, if one came.
  std::optional<std::uint16_t> channelTimeout() const { return channelTimeout_; }
  // Members whose Channel Routing came, of those of the current membership.
  std::size_t routedMembers() const { return routed_.size(); }
  bool refused() const { return refused_; }
  const Ip852ConfigCounters& counters() const { return counters_; }

 private:
  std::uint32_t DateTime() const;
  void SendRegistration(std::uint8_t type, const Ip852Endpoint& to);
  void SendRouting(const Ip852Endpoint& to);
  void SendRequest(std::uint8_t type, std::uint16_t requestId, std::uint32_t address);
  void SendAck(lon::CnipAckCode code, std::uint16_t requestId, const Ip852Endpoint& to);
  void TakeConfiguration(const lon::CnipPacket& packet);
  void TakeMembership(const lon::CnipPacket& packet);
  void TakeRouting(const lon::CnipPacket& packet);
  void AnswerRequest(const lon::CnipPacket& packet, const Ip852Endpoint& sender);

  Ip852ConfigClientSettings settings_;
  SendPacket send_;
  std::function<std::uint64_t()> wallMillis_;
  bool joined_ = false;
  bool refused_ = false;
  std::vector<Ip852Member> members_;
  std::vector<Ip852Endpoint> routed_;
  std::uint32_t membershipDateTime_ = 0;
  std::optional<std::uint16_t> channelTimeout_;
  Ip852ConfigCounters counters_;
};

}  // namespace ostrane::driver
