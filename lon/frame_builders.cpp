#include "lon/frame_builders.h"

#include "lon/lontalk_constants.h"

namespace ostrane::lon {
namespace {

Frame HostFrame(PduKind kind, const Address& address, const Domain& domain, std::uint8_t tid,
                std::span<const std::uint8_t> apdu, bool priority) {
  Frame frame;
  frame.priority = priority;
  // One answer expected from a single destination; unacknowledged messages cause none.
  frame.deltaBacklog = kind == PduKind::kUnackd ? 0 : 1;
  frame.address = address;
  frame.domain = domain;
  frame.kind = kind;
  frame.tid = HasTid(kind) ? static_cast<std::uint8_t>(tid & kTidMask) : 0;
  frame.apdu.assign(apdu.begin(), apdu.end());
  return frame;
}

Frame Answer(PduKind kind, const Frame& message, SubnetNode self,
             std::span<const std::uint8_t> apdu) {
  Frame frame;
  frame.priority = message.priority;
  frame.address = Address::ToSubnetNode(self, message.address.source);
  frame.domain = message.domain;
  frame.kind = kind;
  frame.tid = message.tid;
  frame.apdu.assign(apdu.begin(), apdu.end());
  return frame;
}

}  // namespace

Frame MakeRequestFrame(const Address& address, const Domain& domain, std::uint8_t tid,
                       std::span<const std::uint8_t> apdu, bool priority) {
  return HostFrame(PduKind::kRequest, address, domain, tid, apdu, priority);
}

Frame MakeAckdFrame(const Address& address, const Domain& domain, std::uint8_t tid,
                    std::span<const std::uint8_t> apdu, bool priority) {
  return HostFrame(PduKind::kAckd, address, domain, tid, apdu, priority);
}

Frame MakeUnackdFrame(const Address& address, const Domain& domain,
                      std::span<const std::uint8_t> apdu, bool priority) {
  return HostFrame(PduKind::kUnackd, address, domain, 0, apdu, priority);
}

Frame MakeResponseFrame(const Frame& request, SubnetNode self, std::span<const std::uint8_t> apdu) {
  return Answer(PduKind::kResponse, request, self, apdu);
}

Frame MakeAckFrame(const Frame& message, SubnetNode self) {
  return Answer(PduKind::kAck, message, self, {});
}

}  // namespace ostrane::lon
