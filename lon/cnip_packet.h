// CnipPacket: one CN/IP (IP-852) packet, and the datagrams that carry one or more of them.
//
//   [size 2][version 1][type 1][extension words 1][flags 1][vendor 2][session 4][sequence 4]
//   [timestamp 4][extension 4*n][payload][MD5 digest 16, when the security flag is set]
//
// All fields big endian. size counts header, extension and payload, not the digest. A data
// packet's payload is one complete LonTalk frame, CRC included (Frame::Encode).
//
// A value type. Encode gives the packet without digest: the bytes the digest is computed over.
// AppendTo appends the packet and, when the security flag is set and digest holds one, the
// digest: what goes into a datagram. The digest itself is computed and checked by the IP-852
// channel; this codec only carries it.
//
// DecodeDatagram walks a datagram by the size fields and returns the packets it could read; it
// stops at the first malformed packet and reports why, keeping the packets before it. It reads
// only inside the span it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lon/channel.h"
#include "lon/cnip_constants.h"

namespace ostrane::lon {

enum class CnipError : std::uint8_t {
  kNone,
  kTooShort,         // fewer bytes left than a header
  kBadSize,          // size smaller than header + extension, or larger than the bytes left
  kTruncatedDigest,  // security flag set but the digest is cut short
};

std::string_view Describe(CnipError error);

struct CnipPacket {
  std::uint8_t version = kCnipVersion;  // the whole byte 2 (version in bits 4..0)
  std::uint8_t type = kCnipTypeData;
  std::uint8_t flags = 0;  // the whole byte 5: kCnipFlagSecurity | protocol
  std::uint16_t vendor = kCnipVendorStandard;
  std::uint32_t session = 0;
  std::uint32_t sequence = 0;
  std::uint32_t timestamp = 0;  // milliseconds; 0 turns the receiver's staleness check off
  lon::Bytes extension;         // a multiple of 4 bytes, at most 255 words
  lon::Bytes payload;
  std::optional<std::array<std::uint8_t, kCnipDigestSize>> digest;

  // A standard data packet carrying frame.
  static CnipPacket Data(std::span<const std::uint8_t> frame, std::uint32_t session,
                         std::uint32_t sequence, std::uint32_t timestamp = 0);

  bool Secure() const { return (flags & kCnipFlagSecurity) != 0; }
  std::uint8_t Protocol() const { return flags & kCnipProtocolMask; }
  // Header + extension + payload: the value of the size field.
  std::size_t Size() const;

  lon::Bytes Encode() const;
  void AppendTo(lon::Bytes& datagram) const;

  // One line for traces; a data packet describes its frame too:
  // "CN/IP data v1 session=00000001 seq=5 ts=0 frame SPDU request tid=3 ..."
  std::string Describe() const;

  bool operator==(const CnipPacket&) const = default;

 private:
  void AppendPacket(lon::Bytes& out) const;
};

struct CnipDatagram {
  std::vector<CnipPacket> packets;
  CnipError error = CnipError::kNone;  // why the walk stopped early, if it did
};

CnipDatagram DecodeDatagram(std::span<const std::uint8_t> datagram);

}  // namespace ostrane::lon
