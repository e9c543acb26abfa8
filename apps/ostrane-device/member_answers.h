// MemberAnswers: what the simulated devices' IP-852 member says when another member asks it for
// its configuration. A Device Configuration Request (0x63) is answered, to whoever sent it, with
// this member's Device Configuration (0x71): its unicast address and port, its channel timeout,
// whether it authenticates, and its name. A member answers this request from any node, as the
// public stack does (github izot/lon-stack-ex, LonTalkStack/Source/ShareIp/LtIpMaster.cpp:
// doRFCin passes the request on even when its digest fails, and doRFCRequest answers it with
// doSendDevRegister), so a tool can prove the path to every member with it. Other
// configuration packets are left to the channel's member side.
#pragma once

#include <cstdint>
#include <string>

#include "driver/ip852_channel.h"

namespace ostrane::device {

class MemberAnswers {
 public:
  // channel must outlive this object, which installs itself as the channel's config listener.
  MemberAnswers(driver::Ip852Channel& channel, bool authenticated, std::string name);
  MemberAnswers(const MemberAnswers&) = delete;
  MemberAnswers& operator=(const MemberAnswers&) = delete;

  std::uint64_t answered() const { return answered_; }

 private:
  bool Take(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender);

  driver::Ip852Channel& channel_;
  bool authenticated_;
  std::string name_;
  std::uint64_t answered_ = 0;
};

}  // namespace ostrane::device
