#include "lon/cnip_fields.h"

#include <algorithm>

namespace ostrane::lon {

CnipPacket CnipConfigPacket(std::uint8_t type, Bytes payload) {
  CnipPacket packet;
  packet.type = type;
  packet.payload = std::move(payload);
  return packet;
}

std::uint32_t CnipDateTime(std::uint64_t unixMillis) {
  return static_cast<std::uint32_t>(unixMillis / 1000) + kCnipSecondsFrom1900To1970;
}

void CnipFieldWriter::Put16(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(v));
}

void CnipFieldWriter::Put32(std::uint32_t v) {
  Put16(static_cast<std::uint16_t>(v >> 16));
  Put16(static_cast<std::uint16_t>(v));
}

bool CnipFieldReader::Have(std::size_t count) {
  if (!failed_ && bytes_.size() - at_ >= count) return true;
  failed_ = true;
  return false;
}

std::uint8_t CnipFieldReader::Get8() {
  return Have(1) ? bytes_[at_++] : 0;
}

std::uint16_t CnipFieldReader::Get16() {
  if (!Have(2)) return 0;
  const auto v = static_cast<std::uint16_t>((bytes_[at_] << 8) | bytes_[at_ + 1]);
  at_ += 2;
  return v;
}

std::uint32_t CnipFieldReader::Get32() {
  const std::uint32_t high = Get16();
  return (high << 16) | Get16();
}

Bytes CnipFieldReader::GetBytes(std::size_t count) {
  if (!Have(count)) return {};
  Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
            bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
  at_ += count;
  return out;
}

void CnipAddressPort::Put(CnipFieldWriter& out) const {
  out.Put32(address);
  out.Put16(port);
  out.Put16(0);
}

CnipAddressPort CnipAddressPort::Get(CnipFieldReader& in) {
  CnipAddressPort entry;
  entry.address = in.Get32();
  entry.port = in.Get16();
  in.Get16();
  return entry;
}

void CnipDatedMember::Put(CnipFieldWriter& out) const {
  out.Put32(address);
  out.Put16(port);
  out.Put16(0);
  out.Put32(dateTime);
}

CnipDatedMember CnipDatedMember::Get(CnipFieldReader& in) {
  CnipDatedMember entry;
  entry.address = in.Get32();
  entry.port = in.Get16();
  in.Get16();
  entry.dateTime = in.Get32();
  return entry;
}

void PutNeuronIds(CnipFieldWriter& out, const std::vector<CnipNeuronId>& ids) {
  for (const CnipNeuronId& id : ids) out.PutBytes(id);
}

std::vector<CnipNeuronId> GetNeuronIds(CnipFieldReader& in, std::size_t bytes) {
  std::vector<CnipNeuronId> ids;
  const Bytes raw = in.GetBytes(bytes);
  for (std::size_t at = 0; at + kCnipNeuronIdSize <= raw.size(); at += kCnipNeuronIdSize) {
    CnipNeuronId id{};
    std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), kCnipNeuronIdSize, id.begin());
    ids.push_back(id);
  }
  return ids;
}

}  // namespace ostrane::lon
