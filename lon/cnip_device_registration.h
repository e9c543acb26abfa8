// CnipDeviceRegistration: the payload of a Device Registration packet (type 0x03, a member
// telling its configuration server who it is) and of a Device Configuration packet (type 0x71,
// the server's settings for the member, or the member's answer to a Device Configuration
// Request): both carry the same fields.
//
//   [date-time 4][ip flags 1][router type 1][LonTalk flags 1][node type 1]
//   [multicast count 1][0 1][channel timeout ms 2][Neuron ID bytes 2][unicast port 2]
//   [unicast address 4][membership date-time 4][send-list date-time 4]
//   [server address 4][time server 4][second time server 4]
//   [server port 2][time server port 2][second time server port 2][0 2]
//   [multicast address-ports 8*n][Neuron IDs 6*m][name length 1][name, zero-terminated]
//
// A value type; Decode reads only inside the payload and refuses one that is cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lon/cnip_fields.h"

namespace ostrane::lon {

inline constexpr std::uint8_t kCnipIpFlagUdp = 0x01;
inline constexpr std::uint8_t kCnipLonTalkFlagAuthentication = 0x02;
inline constexpr std::uint8_t kCnipNodeTypeIpNode = 2;

struct CnipDeviceRegistration {
  static constexpr std::size_t kFixedSize = 48;
  std::uint32_t dateTime = 0;
  std::uint8_t ipFlags = kCnipIpFlagUdp;
  std::uint8_t routerType = 0;
  std::uint8_t lonTalkFlags = 0;
  std::uint8_t nodeType = kCnipNodeTypeIpNode;
  std::uint16_t channelTimeout = 0;  // milliseconds; 0: no staleness check
  std::uint16_t unicastPort = 0;
  std::uint32_t unicastAddress = 0;
  std::uint32_t membershipDateTime = 0;
  std::uint32_t sendListDateTime = 0;
  CnipAddressPort configServer;
  CnipAddressPort timeServer;
  CnipAddressPort secondTimeServer;
  std::vector<CnipAddressPort> multicast;
  std::vector<CnipNeuronId> neuronIds;
  std::string name;  // without its terminating zero

  Bytes Encode() const;
  static std::optional<CnipDeviceRegistration> Decode(std::span<const std::uint8_t> payload);
  bool operator==(const CnipDeviceRegistration&) const = default;
};

}  // namespace ostrane::lon
