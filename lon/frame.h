// Frame: one LonTalk link-layer frame, the unit a Channel carries.
//
//   [PPDU byte][NPDU header][address][domain][PDU header][APDU][CRC-16]
//
// A value type: build one field by field (or with frame_builders.h), Encode it to the bytes
// for Channel::Send, Decode what Channel::Receive returns. Encode always appends the CRC;
// Decode checks it. Decode is safe on any input: it reads only inside the span it is given and
// reports why it refused a frame.
//
// The enclosed PDU is flattened into `kind`: the NPDU's PDU format together with the TPDU/SPDU
// type. TPDU/SPDU kinds carry `authenticated` and a 4-bit `tid`; `kUnackd` (a plain APDU) and
// `kAuth` carry neither. `apdu` holds the bytes after the PDU header:
//   kAckd, kUnackdRepeat, kRequest, kResponse, kUnackd   the APDU (at least one byte)
//   kAck                                                  empty
//   reminder kinds                                        length byte + member list (+ APDU)
//   kAuth                                                 the whole AuthPDU, header included,
//                                                         kept opaque
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lon/address.h"
#include "lon/channel.h"
#include "lon/domain.h"

namespace ostrane::lon {

enum class PduKind : std::uint8_t {
  // TPDU: transport layer.
  kAckd,
  kUnackdRepeat,
  kAck,
  kTransportReminder,
  kTransportRemMsg,
  // SPDU: session layer.
  kRequest,
  kResponse,
  kSessionReminder,
  kSessionRemMsg,
  // AuthPDU, opaque.
  kAuth,
  // Plain APDU: the unacknowledged service.
  kUnackd,
};

enum class FrameError : std::uint8_t {
  kNone,
  kTooShort,          // fewer bytes than PPDU + NPDU header + CRC
  kBadCrc,            // the CRC does not match
  kBadVersion,        // NPDU protocol version other than 0
  kTruncatedAddress,  // the address does not fit before the CRC
  kTruncatedDomain,   // the domain ID does not fit before the CRC
  kMissingPduHeader,  // a TPDU, SPDU or AuthPDU without its header byte
  kBadPduType,        // a TPDU or SPDU type that does not exist
  kMissingApdu,       // a message, request or response without APDU
};

std::string_view Describe(FrameError error);

// Transport/session kinds (those with a TID and a PDU header byte).
bool HasTid(PduKind kind);
// "SPDU request", "TPDU ack", "APDU", ...
std::string_view Describe(PduKind kind);

struct Frame {
  bool priority = false;
  bool alternatePath = false;
  std::uint8_t deltaBacklog = 0;  // 0..63
  Address address;
  Domain domain;
  PduKind kind = PduKind::kUnackd;
  bool authenticated = false;  // TPDU/SPDU kinds only
  std::uint8_t tid = 0;        // 0..15, TPDU/SPDU kinds only
  lon::Bytes apdu;

  // Frame bytes, CRC included.
  lon::Bytes Encode() const;
  // Appends the frame bytes, CRC included, to out (reuses out's capacity).
  void AppendTo(lon::Bytes& out) const;
  std::size_t EncodedSize() const;

  static std::optional<Frame> Decode(std::span<const std::uint8_t> bytes);
  static std::optional<Frame> Decode(std::span<const std::uint8_t> bytes, FrameError& error);

  // One line for traces:
  // "SPDU request tid=3 from 1/126 to nid 0102030405AB dom[] apdu 6D 01 00 0D 08 bl=1"
  // (then " prio", " alt" when set).
  std::string Describe() const;

  bool operator==(const Frame&) const = default;
};

}  // namespace ostrane::lon
