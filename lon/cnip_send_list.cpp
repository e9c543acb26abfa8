#include "lon/cnip_send_list.h"

#include <algorithm>

namespace ostrane::lon {

Bytes CnipSendList::Encode() const {
  CnipFieldWriter out;
  out.Put32(dateTime);
  const std::size_t count = std::min<std::size_t>(addresses.size(), 255);
  out.Put8(static_cast<std::uint8_t>(count));
  out.Put8(0);
  out.Put16(0);
  for (std::size_t i = 0; i < count; ++i) addresses[i].Put(out);
  return out.Take();
}

std::optional<CnipSendList> CnipSendList::Decode(std::span<const std::uint8_t> payload) {
  CnipFieldReader in(payload);
  CnipSendList list;
  list.dateTime = in.Get32();
  const std::uint8_t count = in.Get8();
  in.Get8();
  in.Get16();
  if (in.failed() || in.left() < std::size_t{count} * CnipAddressPort::kSize) return std::nullopt;
  for (std::uint8_t i = 0; i < count; ++i) list.addresses.push_back(CnipAddressPort::Get(in));
  return list;
}

}  // namespace ostrane::lon
