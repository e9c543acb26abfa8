// The fields that the CN/IP configuration packets share: big-endian writing and bounded reading
// of a packet's payload, the 8-byte address-and-port entry, the 12-byte dated member entry and
// the date-times, which count seconds since 1 January 1900 (docs/ip852.md).
//
// CnipFieldReader never reads past the span it is given: a read beyond its end sets failed()
// and yields 0, so a decoder reads every field and asks once at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lon/channel.h"
#include "lon/cnip_packet.h"

namespace ostrane::lon {

// Seconds from 1900-01-01 to 1970-01-01: 70 years of 365 days and 17 leap days.
inline constexpr std::uint32_t kCnipSecondsFrom1900To1970 = 2'208'988'800u;
inline constexpr std::size_t kCnipNeuronIdSize = 6;
using CnipNeuronId = std::array<std::uint8_t, kCnipNeuronIdSize>;

// A standard packet of the type, carrying the payload; the sender fills in the rest of the header.
CnipPacket CnipConfigPacket(std::uint8_t type, Bytes payload);

// Seconds since 1900 of a time given in milliseconds since 1970 (wraps in 2036, as the field).
std::uint32_t CnipDateTime(std::uint64_t unixMillis);

class CnipFieldWriter {
 public:
  void Put8(std::uint8_t v) { bytes_.push_back(v); }
  void Put16(std::uint16_t v);
  void Put32(std::uint32_t v);
  void PutBytes(std::span<const std::uint8_t> v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
  }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

class CnipFieldReader {
 public:
  explicit CnipFieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t Get8();
  std::uint16_t Get16();
  std::uint32_t Get32();
  // count bytes, or an empty vector (and failed) when fewer are left.
  Bytes GetBytes(std::size_t count);
  std::size_t left() const { return failed_ ? 0 : bytes_.size() - at_; }
  bool failed() const { return failed_; }

 private:
  bool Have(std::size_t count);
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// [IPv4 address 4][port 2][0 2]
struct CnipAddressPort {
  static constexpr std::size_t kSize = 8;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  void Put(CnipFieldWriter& out) const;
  static CnipAddressPort Get(CnipFieldReader& in);
  bool operator==(const CnipAddressPort&) const = default;
};

// [IPv4 address 4][port 2][0 2][date-time 4]: a member and the date of its routing packet.
struct CnipDatedMember {
  static constexpr std::size_t kSize = 12;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::uint32_t dateTime = 0;
  void Put(CnipFieldWriter& out) const;
  static CnipDatedMember Get(CnipFieldReader& in);
  bool operator==(const CnipDatedMember&) const = default;
};

// Neuron IDs packed one after another, as the registration and routing packets carry them.
void PutNeuronIds(CnipFieldWriter& out, const std::vector<CnipNeuronId>& ids);
std::vector<CnipNeuronId> GetNeuronIds(CnipFieldReader& in, std::size_t bytes);

}  // namespace ostrane::lon
