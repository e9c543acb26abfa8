#include "lon/address.h"

#include "lon/hex_text.h"
#include "lon/lontalk_constants.h"

namespace ostrane::lon {
namespace {

std::uint8_t SourceNodeByte(const Address& a) {
  const std::uint8_t node = a.source.node & kNodeMask;
  return a.form == AddressForm::kGroupAck ? node : static_cast<std::uint8_t>(node | kNodeSelector);
}

}  // namespace

Address Address::Broadcast(SubnetNode source, std::uint8_t subnet) {
  Address a;
  a.form = AddressForm::kBroadcast;
  a.source = source;
  a.destination.subnet = subnet;
  return a;
}

Address Address::Group(SubnetNode source, std::uint8_t group) {
  Address a;
  a.form = AddressForm::kGroup;
  a.source = source;
  a.group = group;
  return a;
}

Address Address::ToSubnetNode(SubnetNode source, SubnetNode destination) {
  Address a;
  a.form = AddressForm::kSubnetNode;
  a.source = source;
  a.destination = destination;
  return a;
}

Address Address::GroupAck(SubnetNode source, SubnetNode destination, std::uint8_t group,
                          std::uint8_t member) {
  Address a;
  a.form = AddressForm::kGroupAck;
  a.source = source;
  a.destination = destination;
  a.group = group;
  a.member = member;
  return a;
}

Address Address::ToNeuronId(SubnetNode source, const NeuronId& id, std::uint8_t subnet) {
  Address a;
  a.form = AddressForm::kNeuronId;
  a.source = source;
  a.destination.subnet = subnet;
  a.neuronId = id;
  return a;
}

std::uint8_t Address::FormatCode() const {
  switch (form) {
    case AddressForm::kBroadcast:
      return kAddressFormatBroadcast;
    case AddressForm::kGroup:
      return kAddressFormatGroup;
    case AddressForm::kSubnetNode:
    case AddressForm::kGroupAck:
      return kAddressFormatSubnetNode;
    case AddressForm::kNeuronId:
      return kAddressFormatNeuronId;
  }
  return kAddressFormatBroadcast;
}

std::size_t Address::EncodedSize() const {
  switch (form) {
    case AddressForm::kBroadcast:
    case AddressForm::kGroup:
      return 3;
    case AddressForm::kSubnetNode:
      return 4;
    case AddressForm::kGroupAck:
      return 6;
    case AddressForm::kNeuronId:
      return 3 + kNeuronIdSize;
  }
  return 3;
}

void Address::AppendTo(lon::Bytes& out) const {
  out.push_back(source.subnet);
  out.push_back(SourceNodeByte(*this));
  switch (form) {
    case AddressForm::kBroadcast:
      out.push_back(destination.subnet);
      break;
    case AddressForm::kGroup:
      out.push_back(group);
      break;
    case AddressForm::kSubnetNode:
      out.push_back(destination.subnet);
      out.push_back(static_cast<std::uint8_t>(destination.node | kNodeSelector));
      break;
    case AddressForm::kGroupAck:
      out.push_back(destination.subnet);
      out.push_back(destination.node & kNodeMask);
      out.push_back(group);
      out.push_back(member);
      break;
    case AddressForm::kNeuronId:
      out.push_back(destination.subnet);
      out.insert(out.end(), neuronId.begin(), neuronId.end());
      break;
  }
}

std::optional<Address> Address::Decode(std::uint8_t formatCode, std::span<const std::uint8_t> bytes,
                                       std::size_t& consumed) {
  if (bytes.size() < 3) return std::nullopt;
  Address a;
  a.source.subnet = bytes[0];
  a.source.node = bytes[1] & kNodeMask;
  switch (formatCode & kNpduTwoBitMask) {
    case kAddressFormatBroadcast:
      a.form = AddressForm::kBroadcast;
      a.destination.subnet = bytes[2];
      break;
    case kAddressFormatGroup:
      a.form = AddressForm::kGroup;
      a.group = bytes[2];
      break;
    case kAddressFormatSubnetNode:
      a.form = (bytes[1] & kNodeSelector) ? AddressForm::kSubnetNode : AddressForm::kGroupAck;
      break;
    default:
      a.form = AddressForm::kNeuronId;
      break;
  }
  const std::size_t size = a.EncodedSize();
  if (bytes.size() < size) return std::nullopt;
  switch (a.form) {
    case AddressForm::kSubnetNode:
      a.destination = {bytes[2], static_cast<std::uint8_t>(bytes[3] & kNodeMask)};
      break;
    case AddressForm::kGroupAck:
      a.destination = {bytes[2], static_cast<std::uint8_t>(bytes[3] & kNodeMask)};
      a.group = bytes[4];
      a.member = bytes[5];
      break;
    case AddressForm::kNeuronId:
      a.destination.subnet = bytes[2];
      std::copy(bytes.begin() + 3, bytes.begin() + 3 + kNeuronIdSize, a.neuronId.begin());
      break;
    default:
      break;
  }
  consumed = size;
  return a;
}

std::string Address::Describe() const {
  std::string text = "from " + lon::Describe(source) + " to ";
  switch (form) {
    case AddressForm::kBroadcast:
      text += destination.subnet == 0 ? "domain" : "subnet " + std::to_string(destination.subnet);
      break;
    case AddressForm::kGroup:
      text += "group " + std::to_string(group);
      break;
    case AddressForm::kSubnetNode:
      text += lon::Describe(destination);
      break;
    case AddressForm::kGroupAck:
      text += lon::Describe(destination) + " group " + std::to_string(group) + " member " +
              std::to_string(member);
      break;
    case AddressForm::kNeuronId:
      text += "nid " + lon::Describe(neuronId);
      if (destination.subnet != 0) text += " via subnet " + std::to_string(destination.subnet);
      break;
  }
  return text;
}

std::string Describe(SubnetNode address) {
  return std::to_string(address.subnet) + "/" + std::to_string(address.node);
}

std::string Describe(const NeuronId& id) {
  return HexText(id, '\0');
}

}  // namespace ostrane::lon
