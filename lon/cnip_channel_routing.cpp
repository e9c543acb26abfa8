#include "lon/cnip_channel_routing.h"

#include <algorithm>

namespace ostrane::lon {

Bytes CnipChannelRouting::Encode() const {
  CnipFieldWriter out;
  out.Put32(dateTime);
  out.Put16(multicast.port);
  out.Put16(unicast.port);
  out.Put32(multicast.address);
  out.Put32(unicast.address);
  out.Put8(ipFlags);
  out.Put8(routerType);
  out.Put8(lonTalkFlags);
  out.Put8(nodeType);
  out.Put16(static_cast<std::uint16_t>(neuronIds.size() * kCnipNeuronIdSize));
  out.Put16(0);
  out.Put16(static_cast<std::uint16_t>(subnetNodes.size() * CnipSubnetNode::kSize));
  out.Put16(static_cast<std::uint16_t>(domains.size() * CnipRoutingDomain::kSize));
  PutNeuronIds(out, neuronIds);
  for (const CnipSubnetNode& entry : subnetNodes) {
    out.Put8(entry.subnet);
    out.Put8(entry.node);
    out.Put16(entry.domainIndex);
    out.Put16(entry.neuronIdIndex);
  }
  for (const CnipRoutingDomain& domain : domains) {
    out.PutBytes(domain.subnetMask);
    out.PutBytes(domain.groupMask);
    out.Put8(domain.length);
    out.Put8(0);
    out.PutBytes(domain.id);
  }
  return out.Take();
}

std::optional<CnipChannelRouting> CnipChannelRouting::Decode(
    std::span<const std::uint8_t> payload) {
  CnipFieldReader in(payload);
  CnipChannelRouting r;
  r.dateTime = in.Get32();
  r.multicast.port = in.Get16();
  r.unicast.port = in.Get16();
  r.multicast.address = in.Get32();
  r.unicast.address = in.Get32();
  r.ipFlags = in.Get8();
  r.routerType = in.Get8();
  r.lonTalkFlags = in.Get8();
  r.nodeType = in.Get8();
  const std::uint16_t idBytes = in.Get16();
  in.Get16();
  const std::uint16_t subnetNodeBytes = in.Get16();
  const std::uint16_t domainBytes = in.Get16();
  if (in.failed() || idBytes % kCnipNeuronIdSize != 0 ||
      subnetNodeBytes % CnipSubnetNode::kSize != 0 || domainBytes % CnipRoutingDomain::kSize != 0 ||
      in.left() < std::size_t{idBytes} + subnetNodeBytes + domainBytes) {
    return std::nullopt;
  }
  r.neuronIds = GetNeuronIds(in, idBytes);
  for (std::size_t i = 0; i < subnetNodeBytes / CnipSubnetNode::kSize; ++i) {
    CnipSubnetNode entry;
    entry.subnet = in.Get8();
    entry.node = in.Get8();
    entry.domainIndex = in.Get16();
    entry.neuronIdIndex = in.Get16();
    r.subnetNodes.push_back(entry);
  }
  for (std::size_t i = 0; i < domainBytes / CnipRoutingDomain::kSize; ++i) {
    CnipRoutingDomain domain;
    const Bytes subnets = in.GetBytes(domain.subnetMask.size());
    std::copy(subnets.begin(), subnets.end(), domain.subnetMask.begin());
    const Bytes groups = in.GetBytes(domain.groupMask.size());
    std::copy(groups.begin(), groups.end(), domain.groupMask.begin());
    domain.length = in.Get8();
    in.Get8();
    const Bytes id = in.GetBytes(domain.id.size());
    std::copy(id.begin(), id.end(), domain.id.begin());
    r.domains.push_back(domain);
  }
  return r;
}

}  // namespace ostrane::lon
