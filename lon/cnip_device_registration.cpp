#include "lon/cnip_device_registration.h"

#include <algorithm>

namespace ostrane::lon {

Bytes CnipDeviceRegistration::Encode() const {
  CnipFieldWriter out;
  out.Put32(dateTime);
  out.Put8(ipFlags);
  out.Put8(routerType);
  out.Put8(lonTalkFlags);
  out.Put8(nodeType);
  out.Put8(static_cast<std::uint8_t>(multicast.size()));
  out.Put8(0);
  out.Put16(channelTimeout);
  out.Put16(static_cast<std::uint16_t>(neuronIds.size() * kCnipNeuronIdSize));
  out.Put16(unicastPort);
  out.Put32(unicastAddress);
  out.Put32(membershipDateTime);
  out.Put32(sendListDateTime);
  out.Put32(configServer.address);
  out.Put32(timeServer.address);
  out.Put32(secondTimeServer.address);
  out.Put16(configServer.port);
  out.Put16(timeServer.port);
  out.Put16(secondTimeServer.port);
  out.Put16(0);
  for (const CnipAddressPort& entry : multicast) entry.Put(out);
  PutNeuronIds(out, neuronIds);
  // The length counts the terminating zero; at most 255 bytes in all.
  const std::size_t kept = std::min<std::size_t>(name.size(), 254);
  out.Put8(static_cast<std::uint8_t>(kept == 0 ? 0 : kept + 1));
  if (kept != 0) {
    out.PutBytes({reinterpret_cast<const std::uint8_t*>(name.data()), kept});
    out.Put8(0);
  }
  return out.Take();
}

std::optional<CnipDeviceRegistration> CnipDeviceRegistration::Decode(
    std::span<const std::uint8_t> payload) {
  CnipFieldReader in(payload);
  CnipDeviceRegistration r;
  r.dateTime = in.Get32();
  r.ipFlags = in.Get8();
  r.routerType = in.Get8();
  r.lonTalkFlags = in.Get8();
  r.nodeType = in.Get8();
  const std::uint8_t multicastCount = in.Get8();
  in.Get8();
  r.channelTimeout = in.Get16();
  const std::uint16_t idBytes = in.Get16();
  r.unicastPort = in.Get16();
  r.unicastAddress = in.Get32();
  r.membershipDateTime = in.Get32();
  r.sendListDateTime = in.Get32();
  r.configServer.address = in.Get32();
  r.timeServer.address = in.Get32();
  r.secondTimeServer.address = in.Get32();
  r.configServer.port = in.Get16();
  r.timeServer.port = in.Get16();
  r.secondTimeServer.port = in.Get16();
  in.Get16();
  for (std::uint8_t i = 0; i < multicastCount; ++i) r.multicast.push_back(CnipAddressPort::Get(in));
  if (idBytes % kCnipNeuronIdSize != 0) return std::nullopt;
  r.neuronIds = GetNeuronIds(in, idBytes);
  const std::uint8_t nameLength = in.Get8();
  const Bytes name = in.GetBytes(nameLength);
  if (in.failed()) return std::nullopt;
  r.name.assign(name.begin(), std::find(name.begin(), name.end(), 0));
  return r;
}

}  // namespace ostrane::lon
