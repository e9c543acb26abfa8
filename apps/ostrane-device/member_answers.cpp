/*
 * Answers other members' requests for this member's configuration on an IP-852 channel. The
 * constructor hooks Take into the channel as its config listener. Take answers only Device
 * Configuration Requests and counts each answer, which answered() reports.
 */
#include "apps/ostrane-device/member_answers.h"

#include <algorithm>

#include "lon/cnip_constants.h"
#include "lon/cnip_device_registration.h"
#include "lon/cnip_fields.h"

namespace ostrane::device {

MemberAnswers::MemberAnswers(driver::Ip852Channel& channel, bool authenticated, std::string name)
    : channel_(channel), authenticated_(authenticated), name_(std::move(name)) {
  // The listener returns what Take returns: false for any other packet type, so the channel deals
  // with that packet itself.
  channel_.SetConfigListener(
      [this](const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender, bool) {
        // Answered whatever its digest, as a member does: the answer carries our own digest.
        return Take(packet, sender);
      });
}

bool MemberAnswers::Take(const lon::CnipPacket& packet, const driver::Ip852Endpoint& sender) {
  if (packet.type != lon::kCnipTypeDeviceConfigurationRequest) return false;
  lon::CnipDeviceRegistration configuration;
  configuration.dateTime = lon::CnipDateTime(channel_.WallClockMillis());
  configuration.lonTalkFlags = authenticated_ ? lon::kCnipLonTalkFlagAuthentication : 0;
  // The channel timeout field is 16 bits, so a larger timestamp window is clamped: a window of
  // 70000 is sent as 65535.
  configuration.channelTimeout =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(channel_.timestampWindow(), 0xFFFF));
  configuration.unicastAddress = channel_.localEndpoint().address;
  configuration.unicastPort = channel_.localEndpoint().port;
  configuration.name = name_;
  // The answer goes back to the sender, not to the configuration server or to the peers.
  channel_.SendConfigPacket(
      lon::CnipConfigPacket(lon::kCnipTypeDeviceConfiguration, configuration.Encode()), sender);
  ++answered_;
  return true;
}

}  // namespace ostrane::device
