#include "lon/cnip_acknowledge.h"

namespace ostrane::lon {

Bytes CnipAcknowledge::Encode() const {
  CnipFieldWriter out;
  out.Put32(dateTime);
  out.Put8(static_cast<std::uint8_t>(code));
  out.Put16(requestId);
  out.Put8(segmentId);
  return out.Take();
}

std::optional<CnipAcknowledge> CnipAcknowledge::Decode(std::span<const std::uint8_t> payload) {
  CnipFieldReader in(payload);
  CnipAcknowledge a;
  a.dateTime = in.Get32();
  a.code = static_cast<CnipAckCode>(in.Get8());
  a.requestId = in.Get16();
  a.segmentId = in.Get8();
  if (in.failed()) return std::nullopt;
  return a;
}

}  // namespace ostrane::lon
