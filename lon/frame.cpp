#include "lon/frame.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "lon/crc16.h"
#include "lon/hex_text.h"
#include "lon/key_bytes.h"
#include "lon/lontalk_constants.h"

namespace ostrane::lon {
namespace {

struct PduCode {
  std::uint8_t format;
  std::uint8_t type;
};

PduCode CodeOf(PduKind kind) {
  switch (kind) {
    case PduKind::kAckd:
      return {kPduFormatTpdu, kTpduAckd};
    case PduKind::kUnackdRepeat:
      return {kPduFormatTpdu, kTpduUnackdRepeat};
    case PduKind::kAck:
      return {kPduFormatTpdu, kTpduAck};
    case PduKind::kTransportReminder:
      return {kPduFormatTpdu, kTpduReminder};
    case PduKind::kTransportRemMsg:
      return {kPduFormatTpdu, kTpduRemMsg};
    case PduKind::kRequest:
      return {kPduFormatSpdu, kSpduRequest};
    case PduKind::kResponse:
      return {kPduFormatSpdu, kSpduResponse};
    case PduKind::kSessionReminder:
      return {kPduFormatSpdu, kSpduReminder};
    case PduKind::kSessionRemMsg:
      return {kPduFormatSpdu, kSpduRemMsg};
    case PduKind::kAuth:
      return {kPduFormatAuthPdu, 0};
    case PduKind::kUnackd:
      return {kPduFormatApdu, 0};
  }
  return {kPduFormatApdu, 0};
}

std::optional<PduKind> TpduKind(std::uint8_t type) {
  switch (type) {
    case kTpduAckd:
      return PduKind::kAckd;
    case kTpduUnackdRepeat:
      return PduKind::kUnackdRepeat;
    case kTpduAck:
      return PduKind::kAck;
    case kTpduReminder:
      return PduKind::kTransportReminder;
    case kTpduRemMsg:
      return PduKind::kTransportRemMsg;
    default:
      return std::nullopt;
  }
}

std::optional<PduKind> SpduKind(std::uint8_t type) {
  switch (type) {
    case kSpduRequest:
      return PduKind::kRequest;
    case kSpduResponse:
      return PduKind::kResponse;
    case kSpduReminder:
      return PduKind::kSessionReminder;
    case kSpduRemMsg:
      return PduKind::kSessionRemMsg;
    default:
      return std::nullopt;
  }
}

// Kinds whose PDU must carry an APDU.
bool NeedsApdu(PduKind kind) {
  switch (kind) {
    case PduKind::kAckd:
    case PduKind::kUnackdRepeat:
    case PduKind::kRequest:
    case PduKind::kResponse:
    case PduKind::kUnackd:
      return true;
    default:
      return false;
  }
}

std::optional<Frame> Fail(FrameError& error, FrameError why) {
  error = why;
  return std::nullopt;
}

}  // namespace

std::string_view Describe(FrameError error) {
  switch (error) {
    case FrameError::kNone:
      return "no error";
    case FrameError::kTooShort:
      return "frame too short";
    case FrameError::kBadCrc:
      return "bad CRC";
    case FrameError::kBadVersion:
      return "unsupported protocol version";
    case FrameError::kTruncatedAddress:
      return "address truncated";
    case FrameError::kTruncatedDomain:
      return "domain truncated";
    case FrameError::kMissingPduHeader:
      return "PDU header missing";
    case FrameError::kBadPduType:
      return "unknown PDU type";
    case FrameError::kMissingApdu:
      return "APDU missing";
  }
  return "unknown error";
}

bool HasTid(PduKind kind) {
  return kind != PduKind::kAuth && kind != PduKind::kUnackd;
}

std::string_view Describe(PduKind kind) {
  switch (kind) {
    case PduKind::kAckd:
      return "TPDU ackd";
    case PduKind::kUnackdRepeat:
      return "TPDU unackd-rpt";
    case PduKind::kAck:
      return "TPDU ack";
    case PduKind::kTransportReminder:
      return "TPDU reminder";
    case PduKind::kTransportRemMsg:
      return "TPDU rem/msg";
    case PduKind::kRequest:
      return "SPDU request";
    case PduKind::kResponse:
      return "SPDU response";
    case PduKind::kSessionReminder:
      return "SPDU reminder";
    case PduKind::kSessionRemMsg:
      return "SPDU rem/msg";
    case PduKind::kAuth:
      return "AuthPDU";
    case PduKind::kUnackd:
      return "APDU";
  }
  return "PDU";
}

std::size_t Frame::EncodedSize() const {
  return kFrameHeaderSize + address.EncodedSize() + domain.length + (HasTid(kind) ? 1 : 0) +
         apdu.size() + kCrcSize;
}

lon::Bytes Frame::Encode() const {
  lon::Bytes out;
  out.reserve(EncodedSize());
  AppendTo(out);
  return out;
}

void Frame::AppendTo(lon::Bytes& out) const {
  const std::size_t start = out.size();
  const std::uint8_t domainCode = domain.LengthCode();  // throws on a length of no code
  const PduCode code = CodeOf(kind);
  out.push_back(static_cast<std::uint8_t>((priority ? kPpduPriority : 0) |
                                          (alternatePath ? kPpduAlternatePath : 0) |
                                          (deltaBacklog & kPpduBacklogMask)));
  out.push_back(static_cast<std::uint8_t>(
      (kNpduVersion << kNpduVersionShift) | (code.format << kNpduPduFormatShift) |
      (address.FormatCode() << kNpduAddressFormatShift) | domainCode));
  address.AppendTo(out);
  const auto id = domain.Bytes();
  out.insert(out.end(), id.begin(), id.end());
  if (HasTid(kind)) {
    out.push_back(static_cast<std::uint8_t>((authenticated ? kPduAuthenticated : 0) |
                                            (code.type << kPduTypeShift) | (tid & kTidMask)));
  }
  out.insert(out.end(), apdu.begin(), apdu.end());
  const std::uint16_t crc =
      Crc16(std::span<const std::uint8_t>(out.data() + start, out.size() - start));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

std::optional<Frame> Frame::Decode(std::span<const std::uint8_t> bytes) {
  FrameError ignored;
  return Decode(bytes, ignored);
}

std::optional<Frame> Frame::Decode(std::span<const std::uint8_t> bytes, FrameError& error) {
  error = FrameError::kNone;
  if (bytes.size() < kFrameHeaderSize + kCrcSize) return Fail(error, FrameError::kTooShort);
  const auto body = bytes.first(bytes.size() - kCrcSize);
  const auto crc =
      static_cast<std::uint16_t>((bytes[bytes.size() - 2] << 8) | bytes[bytes.size() - 1]);
  if (Crc16(body) != crc) return Fail(error, FrameError::kBadCrc);

  const std::uint8_t npdu = body[1];
  if (((npdu >> kNpduVersionShift) & kNpduTwoBitMask) != kNpduVersion) {
    return Fail(error, FrameError::kBadVersion);
  }
  Frame frame;
  frame.priority = (body[0] & kPpduPriority) != 0;
  frame.alternatePath = (body[0] & kPpduAlternatePath) != 0;
  frame.deltaBacklog = body[0] & kPpduBacklogMask;

  std::size_t pos = kFrameHeaderSize;
  std::size_t consumed = 0;
  auto address = Address::Decode((npdu >> kNpduAddressFormatShift) & kNpduTwoBitMask,
                                 body.subspan(pos), consumed);
  if (!address) return Fail(error, FrameError::kTruncatedAddress);
  frame.address = *address;
  pos += consumed;

  const std::uint8_t domainLength = kDomainLengths[npdu & kNpduTwoBitMask];
  if (body.size() - pos < domainLength) return Fail(error, FrameError::kTruncatedDomain);
  frame.domain = *Domain::FromBytes(body.subspan(pos, domainLength));
  pos += domainLength;

  const std::uint8_t format = (npdu >> kNpduPduFormatShift) & kNpduTwoBitMask;
  if (format == kPduFormatApdu) {
    frame.kind = PduKind::kUnackd;
  } else if (pos == body.size()) {
    return Fail(error, FrameError::kMissingPduHeader);
  } else if (format == kPduFormatAuthPdu) {
    frame.kind = PduKind::kAuth;
  } else {
    const std::uint8_t header = body[pos++];
    const std::uint8_t type = (header >> kPduTypeShift) & kPduTypeMask;
    const auto kind = format == kPduFormatTpdu ? TpduKind(type) : SpduKind(type);
    if (!kind) return Fail(error, FrameError::kBadPduType);
    frame.kind = *kind;
    frame.authenticated = (header & kPduAuthenticated) != 0;
    frame.tid = header & kTidMask;
  }
  if (NeedsApdu(frame.kind) && pos == body.size()) return Fail(error, FrameError::kMissingApdu);
  frame.apdu.assign(body.begin() + static_cast<std::ptrdiff_t>(pos), body.end());
  return frame;
}

std::string Frame::Describe() const {
  std::string text(lon::Describe(kind));
  if (HasTid(kind)) {
    if (authenticated) text += " auth";
    text += " tid=" + std::to_string(tid);
  }
  text += ' ';
  text += address.Describe();
  text += ' ';
  text += domain.Describe();
  if (!apdu.empty()) {
    // A key never goes into a trace line.
    std::vector<bool> masked;
    if (const auto key = KeyOffset(apdu, kind == PduKind::kResponse)) {
      masked.assign(apdu.size(), false);
      std::fill_n(masked.begin() + static_cast<std::ptrdiff_t>(*key), kKeyBytes, true);
    }
    text += (kind == PduKind::kAuth ? " pdu " : " apdu ") + MaskedHexText(apdu, masked);
  }
  if (deltaBacklog != 0) text += " bl=" + std::to_string(deltaBacklog);
  if (priority) text += " prio";
  if (alternatePath) text += " alt";
  return text;
}

}  // namespace ostrane::lon
