#include "lon/cnip_channel_membership.h"

namespace ostrane::lon {

Bytes CnipChannelMembership::Encode() const {
  CnipFieldWriter out;
  out.Put32(dateTime);
  out.Put32(sendListDateTime);
  out.Put32(0);
  out.Put16(static_cast<std::uint16_t>(members.size()));
  out.Put16(0);
  for (const CnipDatedMember& member : members) member.Put(out);
  return out.Take();
}

std::optional<CnipChannelMembership> CnipChannelMembership::Decode(
    std::span<const std::uint8_t> payload) {
  CnipFieldReader in(payload);
  CnipChannelMembership m;
  m.dateTime = in.Get32();
  m.sendListDateTime = in.Get32();
  in.Get32();
  const std::uint16_t count = in.Get16();
  in.Get16();
  if (in.failed() || in.left() < std::size_t{count} * CnipDatedMember::kSize) return std::nullopt;
  for (std::uint16_t i = 0; i < count; ++i) m.members.push_back(CnipDatedMember::Get(in));
  return m;
}

}  // namespace ostrane::lon
