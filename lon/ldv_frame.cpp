#include "lon/ldv_frame.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "lon/hex_text.h"
#include "lon/ldv_constants.h"

namespace ostrane::lon {

namespace {

std::array<std::uint8_t, kLdvHeaderSize> EncodeHeader(const LdvHeader& h, std::size_t dataSize) {
  std::array<std::uint8_t, kLdvHeaderSize> out{};
  out[0] = static_cast<std::uint8_t>((h.networkVariable ? kLdvNetworkVariableBit : 0) |
                                     ((h.service & 0x03) << kLdvServiceShift) |
                                     (h.authenticated ? kLdvAuthBit : 0) | (h.tag & kLdvTagMask));
  out[1] = static_cast<std::uint8_t>(
      (h.priority ? kLdvPriorityBit : 0) |
      ((h.completion << kLdvCompletionShift) & kLdvCompletionMask) | (h.path ? kLdvPathBit : 0) |
      (h.explicitAddress ? kLdvExplicitAddressBit : 0) |
      (h.alternatePath ? kLdvAlternatePathBit : 0) | (h.pool ? kLdvPoolBit : 0) |
      (h.response ? kLdvResponseBit : 0));
  out[2] = static_cast<std::uint8_t>(dataSize);
  return out;
}

LdvHeader DecodeHeader(std::span<const std::uint8_t> in) {
  LdvHeader h;
  h.networkVariable = (in[0] & kLdvNetworkVariableBit) != 0;
  h.service = static_cast<std::uint8_t>((in[0] >> kLdvServiceShift) & 0x03);
  h.authenticated = (in[0] & kLdvAuthBit) != 0;
  h.tag = in[0] & kLdvTagMask;
  h.priority = (in[1] & kLdvPriorityBit) != 0;
  h.completion = static_cast<std::uint8_t>((in[1] & kLdvCompletionMask) >> kLdvCompletionShift);
  h.path = (in[1] & kLdvPathBit) != 0;
  h.explicitAddress = (in[1] & kLdvExplicitAddressBit) != 0;
  h.alternatePath = (in[1] & kLdvAlternatePathBit) != 0;
  h.pool = (in[1] & kLdvPoolBit) != 0;
  h.response = (in[1] & kLdvResponseBit) != 0;
  return h;
}

}  // namespace

LdvAddress LdvAddress::ToNeuronId(const NeuronId& id, std::uint8_t retries,
                                  std::uint8_t repeatTimer, std::uint8_t transmitTimer,
                                  std::uint8_t domainIndex, std::uint8_t subnet) {
  LdvAddress a;
  a.bytes[0] = kLdvAddressNeuronId;
  a.bytes[1] = static_cast<std::uint8_t>((domainIndex & 1) << 7);
  a.bytes[2] = static_cast<std::uint8_t>(((repeatTimer & 0x0F) << 4) | (retries & 0x0F));
  a.bytes[3] = transmitTimer & 0x0F;
  a.bytes[4] = subnet;
  std::copy(id.begin(), id.end(), a.bytes.begin() + 5);
  return a;
}

NeuronId LdvAddress::neuronId() const {
  NeuronId id;
  std::copy(bytes.begin() + 5, bytes.end(), id.begin());
  return id;
}

bool LdvFrame::IsMessageCommand(std::uint8_t command) {
  const std::uint8_t service = command & 0xF0;
  return service == kNiComm || service == kNiNetMgmt;
}

LdvFrame LdvFrame::Local(std::uint8_t command, Bytes data) {
  LdvFrame f;
  f.command = command;
  f.data = std::move(data);
  return f;
}

LdvFrame LdvFrame::Message(std::uint8_t command, const LdvHeader& header, const LdvAddress& address,
                           Bytes data) {
  LdvFrame f;
  f.command = command;
  f.header = header;
  f.address = address;
  f.data = std::move(data);
  return f;
}

Bytes LdvFrame::Encode() const {
  const std::size_t body =
      IsMessage() ? kLdvHeaderSize + kLdvAddressSize + data.size() : data.size();
  if (body > 255) throw std::length_error("LDV frame data too long");
  Bytes out;
  out.reserve(kLdvPrefixSize + body);
  out.push_back(command);
  out.push_back(static_cast<std::uint8_t>(body));
  if (IsMessage()) {
    const auto h = EncodeHeader(header, data.size());
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), address.bytes.begin(), address.bytes.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<LdvFrame> LdvFrame::Decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kLdvPrefixSize || bytes[1] != bytes.size() - kLdvPrefixSize) return {};
  LdvFrame f;
  f.command = bytes[0];
  auto rest = bytes.subspan(kLdvPrefixSize);
  if (f.IsMessage()) {
    if (rest.size() < kLdvHeaderSize + kLdvAddressSize) return {};
    // The header's own length byte must agree with the frame's: a disagreement is a broken frame.
    if (rest[2] != rest.size() - kLdvHeaderSize - kLdvAddressSize) return {};
    f.header = DecodeHeader(rest);
    std::copy_n(rest.begin() + kLdvHeaderSize, kLdvAddressSize, f.address.bytes.begin());
    rest = rest.subspan(kLdvHeaderSize + kLdvAddressSize);
  }
  f.data.assign(rest.begin(), rest.end());
  return f;
}

std::string LdvFrame::Describe() const {
  std::ostringstream out;
  out << "ldv " << HexText(std::span<const std::uint8_t>(&command, 1));
  if (IsMessage()) {
    static constexpr const char* kServices[] = {"ackd", "rpt", "unackd", "req"};
    out << ' ' << kServices[header.service & 3] << " tag " << int(header.tag);
    if (header.response) out << " response";
    if (header.completion != kLdvCompletionNone) {
      out << (header.completion == kLdvCompletionSuccess ? " completed" : " failed");
    }
    if (address.type() == kLdvAddressNeuronId) {
      const NeuronId id = address.neuronId();
      out << " nid " << HexText(id, '\0') << " retries " << int(address.retries()) << " tx "
          << int(address.transmitTimer());
    }
  }
  if (!data.empty()) out << " data " << HexText(data);
  return out.str();
}

}  // namespace ostrane::lon
