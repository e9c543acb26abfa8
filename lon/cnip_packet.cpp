#include "lon/cnip_packet.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "lon/frame.h"

namespace ostrane::lon {
namespace {

void Put16(lon::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(lon::Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{Get16(b, at)} << 16) | Get16(b, at + 2);
}

std::string_view TypeName(std::uint8_t type) {
  switch (type) {
    case kCnipTypeData:
      return "data";
    case kCnipTypeDeviceRegistration:
      return "device-registration";
    case kCnipTypeChannelMembership:
      return "channel-membership";
    case kCnipTypeSendList:
      return "send-list";
    case kCnipTypeAcknowledge:
      return "acknowledge";
    case kCnipTypeChannelRouting:
      return "channel-routing";
    case kCnipTypeStatisticsRequest:
      return "statistics-request";
    case kCnipTypeDeviceConfigurationRequest:
      return "device-configuration-request";
    case kCnipTypeChannelMembershipRequest:
      return "channel-membership-request";
    case kCnipTypeSendListRequest:
      return "send-list-request";
    case kCnipTypeChannelRoutingRequest:
      return "channel-routing-request";
    case kCnipTypeStatisticsResponse:
      return "statistics-response";
    case kCnipTypeDeviceConfiguration:
      return "device-configuration";
    case kCnipTypeSegment:
      return "segment";
    default:
      return "";
  }
}

// Reads the packet at the front of bytes; consumed covers the packet and its digest.
std::optional<CnipPacket> DecodeOne(std::span<const std::uint8_t> bytes, std::size_t& consumed,
                                    CnipError& error) {
  if (bytes.size() < kCnipHeaderSize) {
    error = CnipError::kTooShort;
    return std::nullopt;
  }
  const std::size_t size = Get16(bytes, 0);
  const std::size_t extension = std::size_t{bytes[4]} * kCnipExtensionWordSize;
  if (size < kCnipHeaderSize + extension || size > bytes.size()) {
    error = CnipError::kBadSize;
    return std::nullopt;
  }
  CnipPacket packet;
  packet.version = bytes[2];
  packet.type = bytes[3];
  packet.flags = bytes[5];
  packet.vendor = Get16(bytes, 6);
  packet.session = Get32(bytes, 8);
  packet.sequence = Get32(bytes, 12);
  packet.timestamp = Get32(bytes, 16);
  const auto ext = bytes.subspan(kCnipHeaderSize, extension);
  packet.extension.assign(ext.begin(), ext.end());
  const auto payload =
      bytes.subspan(kCnipHeaderSize + extension, size - kCnipHeaderSize - extension);
  packet.payload.assign(payload.begin(), payload.end());
  consumed = size;
  if (packet.Secure()) {
    if (bytes.size() - size < kCnipDigestSize) {
      error = CnipError::kTruncatedDigest;
      return std::nullopt;
    }
    packet.digest.emplace();
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(size), kCnipDigestSize,
                packet.digest->begin());
    consumed += kCnipDigestSize;
  }
  return packet;
}

}  // namespace

std::string_view Describe(CnipError error) {
  switch (error) {
    case CnipError::kNone:
      return "no error";
    case CnipError::kTooShort:
      return "packet shorter than its header";
    case CnipError::kBadSize:
      return "packet size field does not fit";
    case CnipError::kTruncatedDigest:
      return "digest truncated";
  }
  return "unknown error";
}

CnipPacket CnipPacket::Data(std::span<const std::uint8_t> frame, std::uint32_t session,
                            std::uint32_t sequence, std::uint32_t timestamp) {
  CnipPacket packet;
  packet.session = session;
  packet.sequence = sequence;
  packet.timestamp = timestamp;
  packet.payload.assign(frame.begin(), frame.end());
  return packet;
}

std::size_t CnipPacket::Size() const {
  return kCnipHeaderSize + extension.size() + payload.size();
}

lon::Bytes CnipPacket::Encode() const {
  lon::Bytes out;
  out.reserve(Size() + kCnipDigestSize);
  AppendPacket(out);
  return out;
}

void CnipPacket::AppendPacket(lon::Bytes& out) const {
  if (extension.size() % kCnipExtensionWordSize != 0 ||
      extension.size() / kCnipExtensionWordSize > 0xFF) {
    throw std::invalid_argument("CN/IP extension must be whole 4-byte words, at most 255");
  }
  if (Size() > 0xFFFF) throw std::invalid_argument("CN/IP packet larger than 65535 bytes");
  Put16(out, static_cast<std::uint16_t>(Size()));
  out.push_back(version);
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(extension.size() / kCnipExtensionWordSize));
  out.push_back(flags);
  Put16(out, vendor);
  Put32(out, session);
  Put32(out, sequence);
  Put32(out, timestamp);
  out.insert(out.end(), extension.begin(), extension.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

void CnipPacket::AppendTo(lon::Bytes& datagram) const {
  AppendPacket(datagram);
  if (Secure() && digest) datagram.insert(datagram.end(), digest->begin(), digest->end());
}

std::string CnipPacket::Describe() const {
  char head[96];
  const std::string_view name = TypeName(type);
  std::string text = "CN/IP ";
  if (name.empty()) {
    std::snprintf(head, sizeof head, "type 0x%02X", type);
    text += head;
  } else {
    text += name;
  }
  std::snprintf(head, sizeof head, " v%u session=%08X seq=%u ts=%u",
                static_cast<unsigned>(version & kCnipVersionMask), static_cast<unsigned>(session),
                static_cast<unsigned>(sequence), static_cast<unsigned>(timestamp));
  text += head;
  if (vendor != kCnipVendorStandard) text += " vendor=" + std::to_string(vendor);
  if (Protocol() != kCnipProtocolLonTalk) text += " protocol=" + std::to_string(Protocol());
  if (!extension.empty()) text += " ext=" + std::to_string(extension.size() / 4);
  if (Secure()) text += digest ? " secure" : " secure(no digest)";
  if (type == kCnipTypeData && Protocol() == kCnipProtocolLonTalk) {
    FrameError error;
    const auto frame = Frame::Decode(payload, error);
    text += frame ? " frame " + frame->Describe()
                  : " frame (" + std::string(lon::Describe(error)) + ")";
  } else {
    text += " payload " + std::to_string(payload.size()) + " bytes";
  }
  return text;
}

CnipDatagram DecodeDatagram(std::span<const std::uint8_t> datagram) {
  CnipDatagram result;
  while (!datagram.empty()) {
    std::size_t consumed = 0;
    auto packet = DecodeOne(datagram, consumed, result.error);
    if (!packet) break;
    result.packets.push_back(std::move(*packet));
    datagram = datagram.subspan(consumed);
  }
  return result;
}

}  // namespace ostrane::lon
