// LocalNode: the host's own software LonWorks node, the "local network interface" that
// VkMsgSendLocal talks to.
//
// It keeps what a network interface keeps for itself: one domain table entry (index 0), the
// node state (configured or not), the mode (on-line or soft off-line), the non-group receive
// timer and a read-only structure of its own (Neuron ID, model, buffer sizes). It answers the
// network-management messages a tool sends to its own interface, with the LonTalk success or
// failure response code:
//   Update Domain 0x63   index 0, 15-byte entry (subnet 1..255, node 1..127, length 0/1/3/6)
//   Query Domain  0x6A   index 0; an entry never written reads back with length 0xFF (unused)
//   Set Node Mode 0x6C   0 off-line, 1 on-line, 2 reset, 3 + state (2, 3, 4 or 6)
//   Read Memory   0x6D   mode 1 (read-only structure) only
// Any other message code gets its failure response.
//
// The node's LonTalk address is what the driver sends from: its subnet/node and domain when it
// is configured and its domain entry is in use; otherwise subnet 0, node 0 and the empty domain,
// as an unconfigured Neuron answers (devices accept Neuron-ID addressed requests in any domain).
//
// A value-like object owned by the driver library for one open session. Single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lon/address.h"
#include "lon/channel.h"
#include "lon/domain.h"
#include "sim/nm_codes.h"

namespace ostrane::driver {

class LocalNode {
 public:
  // Size of the read-only structure, as on a Neuron 3120/5000 (offsets 0..45).
  static constexpr std::size_t kReadOnlySize = 46;
  // Model number of a host-based node (the 0x70.. range of host stacks).
  static constexpr std::uint8_t kHostModel = 0x70;

  explicit LocalNode(const lon::NeuronId& neuronId);

  struct Answer {
    bool responded = false;  // false for the acknowledged and unacknowledged services
    std::uint8_t code = 0;
    lon::Bytes data;
  };
  // Carries out one message to the local node. serviceType: 0 acknowledged, 1 repeated,
  // 2 unacknowledged, 3 request/response; only the request gets an answer back, but every
  // service performs the command.
  Answer Handle(std::uint8_t serviceType, std::uint8_t messageCode,
                std::span<const std::uint8_t> data);

  // The address the host sends from (see the header comment).
  lon::SubnetNode SourceAddress() const;
  lon::Domain SourceDomain() const;

  bool configured() const { return state_ == sim::kStateConfigured; }
  bool online() const { return online_; }
  std::uint8_t nodeState() const { return state_; }
  const lon::NeuronId& neuronId() const { return neuronId_; }
  std::uint8_t nonGroupTimer() const { return nonGroupTimer_; }
  // Codes 0..15 (the 4-bit receive timer code); false for anything larger.
  bool SetNonGroupTimer(std::uint8_t code);
  std::span<const std::uint8_t, 15> domainEntry() const { return domainEntry_; }
  bool domainInUse() const;

 private:
  Answer UpdateDomain(std::span<const std::uint8_t> data);
  Answer QueryDomain(std::span<const std::uint8_t> data) const;
  Answer SetNodeMode(std::span<const std::uint8_t> data);
  Answer ReadMemory(std::span<const std::uint8_t> data) const;
  std::array<std::uint8_t, kReadOnlySize> ReadOnlyStructure() const;

  lon::NeuronId neuronId_;
  std::array<std::uint8_t, 15> domainEntry_{};
  std::uint8_t state_ = sim::kStateUnconfigured;
  bool online_ = true;
  std::uint8_t nonGroupTimer_ = 0;
};

}  // namespace ostrane::driver
