// CnipChannelRouting: the payload of a Channel Routing packet (type 0x08): how one member is
// reached and which LonTalk addresses lie behind it.
//
//   [date-time 4][multicast port 2][unicast port 2][multicast address 4][unicast address 4]
//   [ip flags 1][router type 1][LonTalk flags 1][node type 1][Neuron ID bytes 2][0 2]
//   [subnet/node bytes 2][domain bytes 2]
//   [Neuron IDs 6*n][subnet/node entries 6*m][domains 72*k]
//   subnet/node entry: [subnet 1][node 1][domain index 2][Neuron ID index 2]
//   domain: [subnet mask 32][group mask 32][length 1][0 1][domain ID 6]
//
// A value type; Decode reads only inside the payload and refuses one that is cut short or
// whose byte counts are not whole entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lon/cnip_device_registration.h"
#include "lon/cnip_fields.h"

namespace ostrane::lon {

struct CnipSubnetNode {
  static constexpr std::size_t kSize = 6;
  std::uint8_t subnet = 0;
  std::uint8_t node = 0;
  std::uint16_t domainIndex = 0;
  std::uint16_t neuronIdIndex = 0;
  bool operator==(const CnipSubnetNode&) const = default;
};

struct CnipRoutingDomain {
  static constexpr std::size_t kSize = 72;
  std::array<std::uint8_t, 32> subnetMask{};  // subnet 0 is bit 0 of byte 0
  std::array<std::uint8_t, 32> groupMask{};
  std::uint8_t length = 0;
  std::array<std::uint8_t, 6> id{};
  bool operator==(const CnipRoutingDomain&) const = default;
};

struct CnipChannelRouting {
  static constexpr std::size_t kFixedSize = 28;
  std::uint32_t dateTime = 0;
  CnipAddressPort multicast;
  CnipAddressPort unicast;
  std::uint8_t ipFlags = kCnipIpFlagUdp;
  std::uint8_t routerType = 0;
  std::uint8_t lonTalkFlags = 0;
  std::uint8_t nodeType = kCnipNodeTypeIpNode;
  std::vector<CnipNeuronId> neuronIds;
  std::vector<CnipSubnetNode> subnetNodes;
  std::vector<CnipRoutingDomain> domains;

  Bytes Encode() const;
  static std::optional<CnipChannelRouting> Decode(std::span<const std::uint8_t> payload);
  bool operator==(const CnipChannelRouting&) const = default;
};

}  // namespace ostrane::lon
