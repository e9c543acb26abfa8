// Address: the addressing part of a frame's NPDU, source and destination.
//
// Every frame names its source by subnet/node; the destination takes one of five forms:
//   broadcast      to a subnet, or to the whole domain (subnet 0)
//   group          to a group ID
//   subnet/node    (format 2a) to one node; the form of responses and acks
//   group ack      (format 2b) an answer to a group message: destination subnet/node, group, member
//   Neuron ID      to the 48-bit unique ID; the destination subnet is for routers, 0 passes all
// A value type; build it with the factory functions. Fields a form does not use stay zero, so
// == compares what the wire carries. Node numbers are 7 bits (0..127); larger values are
// masked when encoded. EncodedSize, AppendTo and Decode are the codec used by Frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lon/channel.h"

namespace ostrane::lon {

using NeuronId = std::array<std::uint8_t, 6>;

struct SubnetNode {
  std::uint8_t subnet = 0;
  std::uint8_t node = 0;  // 0..127
  bool operator==(const SubnetNode&) const = default;
};

enum class AddressForm : std::uint8_t { kBroadcast, kGroup, kSubnetNode, kGroupAck, kNeuronId };

struct Address {
  AddressForm form = AddressForm::kBroadcast;
  SubnetNode source;
  // kBroadcast: subnet only (0 = domain-wide); kSubnetNode, kGroupAck: both;
  // kNeuronId: subnet only (routing).
  SubnetNode destination;
  std::uint8_t group = 0;   // kGroup, kGroupAck
  std::uint8_t member = 0;  // kGroupAck
  NeuronId neuronId{};      // kNeuronId

  static Address Broadcast(SubnetNode source, std::uint8_t subnet = 0);
  static Address Group(SubnetNode source, std::uint8_t group);
  static Address ToSubnetNode(SubnetNode source, SubnetNode destination);
  static Address GroupAck(SubnetNode source, SubnetNode destination, std::uint8_t group,
                          std::uint8_t member);
  static Address ToNeuronId(SubnetNode source, const NeuronId& id, std::uint8_t subnet = 0);

  // The two-bit address format code of the NPDU header.
  std::uint8_t FormatCode() const;
  // Bytes on the wire: 3, 3, 4, 6 or 9.
  std::size_t EncodedSize() const;
  void AppendTo(lon::Bytes& out) const;
  // Reads the address of the given format code from the front of bytes; nothing when bytes
  // is too short. consumed receives the size read.
  static std::optional<Address> Decode(std::uint8_t formatCode, std::span<const std::uint8_t> bytes,
                                       std::size_t& consumed);

  // "from 1/126 to nid 0102030405AB", "from 0/0 to 1/126", "from 2/3 to group 7", ...
  std::string Describe() const;

  bool operator==(const Address&) const = default;
};

// "1/126".
std::string Describe(SubnetNode address);
// "0102030405AB".
std::string Describe(const NeuronId& id);

}  // namespace ostrane::lon
