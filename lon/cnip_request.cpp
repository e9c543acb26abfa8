#include "lon/cnip_request.h"

namespace ostrane::lon {

Bytes CnipRequest::Encode() const {
  CnipFieldWriter out;
  out.Put32(dateTime);
  out.Put8(reason);
  out.Put16(requestId);
  out.Put8(segmentId);
  out.Put32(sinceDateTime);
  out.Put32(address);
  return out.Take();
}

std::optional<CnipRequest> CnipRequest::Decode(std::span<const std::uint8_t> payload) {
  CnipFieldReader in(payload);
  CnipRequest r;
  r.dateTime = in.Get32();
  r.reason = in.Get8();
  r.requestId = in.Get16();
  r.segmentId = in.Get8();
  r.sinceDateTime = in.Get32();
  r.address = in.Get32();
  if (in.failed()) return std::nullopt;
  return r;
}

}  // namespace ostrane::lon
