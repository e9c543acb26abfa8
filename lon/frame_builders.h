// Frame builders: the frames a host sends and the answers a device gives.
//
// Host side: requests (SPDU request), acknowledged messages (TPDU ackd) and unacknowledged
// messages (plain APDU) to any destination, with delta backlog 1 for the answer they cause.
// Device side: the response and the ACK to a received frame, always addressed in format 2a to
// the sender's subnet/node, in the request's domain and priority, with the request's TID and
// delta backlog 0. An unconfigured device answers from 0/0 (pass SubnetNode{}).
#pragma once

#include <cstdint>
#include <span>

#include "lon/frame.h"

namespace ostrane::lon {

Frame MakeRequestFrame(const Address& address, const Domain& domain, std::uint8_t tid,
                       std::span<const std::uint8_t> apdu, bool priority = false);
Frame MakeAckdFrame(const Address& address, const Domain& domain, std::uint8_t tid,
                    std::span<const std::uint8_t> apdu, bool priority = false);
Frame MakeUnackdFrame(const Address& address, const Domain& domain,
                      std::span<const std::uint8_t> apdu, bool priority = false);

// The SPDU response to request, sent by the device at self.
Frame MakeResponseFrame(const Frame& request, SubnetNode self, std::span<const std::uint8_t> apdu);
// The TPDU ACK to an acknowledged message, sent by the device at self.
Frame MakeAckFrame(const Frame& message, SubnetNode self);

}  // namespace ostrane::lon
