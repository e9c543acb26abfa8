// DeviceNode: one simulated Neuron on a channel, at the level of link-layer frames. It wraps a
// NeuronDevice (the message level) with what a Neuron's firmware does around it:
//
//   1. decode the frame with lon's codec; a frame that fails (bad CRC, truncated) is ignored and
//      counted as a transmission error;
//   2. addressing: a frame is for this device when it is
//        - Neuron-ID addressed to its own ID, in any domain;
//        - broadcast, in any domain while the device is not configured ("flex domain"), in one of
//          its domains (to subnet 0 or its own subnet) once it is configured;
//        - subnet/node addressed to its own subnet/node in one of its domains, only once it is
//          configured (states 4 and 6).
//      Group addressing is not simulated. A frame in the device's own domain from its own
//      subnet/node is its own echo and is ignored. Only messages are taken (request,
//      acknowledged, repeated, unacknowledged); answers and reminders are ignored.
//   3. frame drops and losses of the fault plan (FaultInjector::DropFrame, LoseFrame): the frame
//      is not heard at all, and its retries are judged afresh;
//   4. duplicate detection with lon's receive records: a retried request gets the saved response
//      again without the device handling it twice; a retried acknowledged message gets its ACK;
//      with every record busy the frame is dropped. The records' count is the device's (read-only
//      byte 23) and the non-group receive timer its configuration's (config byte 24).
//   5. the APDU goes to NeuronDevice::Handle with the frame's Framing; its answer goes back as an
//      SPDU response with the request's TID, in format 2a to the requester's subnet/node, in the
//      request's domain, from the device's subnet/node in the domain the request matched or from
//      0/0 for a flex-domain request. An acknowledged message gets an ACK unless the device was
//      silenced or dropped it. Answers the fault plan marks (corruptCrc) leave with a damaged CRC.
//   A reset of the device (by the request it handled) forgets every receive record.
//
// Service pin: ServicePinFrames gives what the device sends when its pin is pressed: the
// service-pin message, unacknowledged, broadcast to the whole domain (subnet 0), once in each
// domain it is configured in, from its subnet/node there; once in the empty domain from 0/0
// while it is not configured. No fault of the plan applies to it.
//
// Message-level faults (silence, failure codes) are the device's own: a silenced request still
// occupies its receive record, so the retries of that transaction stay unanswered too.
//
// Life cycle: construct with the device and the channel's clock (which must outlive the node);
// then OnFrame for every frame heard, in order. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lon/address.h"
#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/frame.h"
#include "lon/transaction_receiver.h"
#include "sim/neuron_device.h"

namespace ostrane::sim {

struct DeviceNodeCounters {
  std::uint64_t framesHeard = 0;
  std::uint64_t corruptFrames = 0;  // failed to decode
  std::uint64_t framesForUs = 0;    // passed the addressing rules
  std::uint64_t framesLost = 0;     // fault plan: frame drop or loss
  std::uint64_t duplicates = 0;     // retries recognised by the receive records
  std::uint64_t recordsFull = 0;    // dropped for want of a receive record
  std::uint64_t answersSent = 0;    // responses and ACKs, resent ones included
};

class DeviceNode {
 public:
  DeviceNode(NeuronDevice device, const lon::Clock& clock);

  // A frame heard on the channel; the encoded frame the device answers with, if any.
  std::optional<lon::Bytes> OnFrame(std::span<const std::uint8_t> frameBytes);

  std::vector<lon::Bytes> ServicePinFrames() const;

  NeuronDevice& device() { return device_; }
  const NeuronDevice& device() const { return device_; }
  lon::NeuronId neuronId() const;
  const DeviceNodeCounters& counters() const { return counters_; }

 private:
  struct Acceptance {
    bool accepted = false;
    lon::SubnetNode self;  // the address to answer from
  };

  Acceptance Accepts(const lon::Frame& frame) const;
  // The index of the device's domain entry that the frame's domain matches, if any.
  std::optional<std::size_t> MatchingDomain(const lon::Domain& domain) const;
  bool Configured() const;
  std::optional<lon::Bytes> Resend(std::span<const std::uint8_t> savedAnswer);

  NeuronDevice device_;
  lon::TransactionReceiver receiver_;
  DeviceNodeCounters counters_;
};

}  // namespace ostrane::sim
