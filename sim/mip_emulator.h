// MipEmulator: a USB network interface of the MIP/U50 family in Layer 5 mode, as seen from its
// serial line, in front of a virtual channel of simulated devices. Tests and rehearsals put it on
// the far side of a pseudo-terminal (mip_pty.h) so that the host's usb channel talks to it
// exactly as to a U60.
//
// What it does with what the host sends (docs/usb.md lists the frames):
//   - link protocol: MipLink, the interface's end, written apart from the host's;
//   - a resync starts a session; niSSTATUS is answered with a status frame (TXID, MIP version,
//     mode 0 = Layer 5 or 1 = Layer 2, checksum errors); niLAYER5 / niLAYER2 switch the mode
//     and reset, or, when the interface is already in that mode, are answered with the same
//     command and no reset; niRESET resets; niONLINE / niOFFLINE set the interface's mode (an
//     off-line interface fails every network transaction);
//   - a niCOMM message with an explicit Neuron-ID address runs as one transaction on the
//     channel, with the request's service, retry count and transmit timer, from the interface's
//     own address; the response (for a request) comes up as niCOMM|niRESPONSE with the
//     request's tag, followed by a completion event (also niCOMM|niRESPONSE, completion success
//     or failed, same tag);
//   - a niNETMGMT message goes to the interface's own node, a simulated Neuron with its own
//     Neuron ID (Update Domain, Set Node Mode, Read Memory, Query Status, ...); a request's
//     response comes up as above, and no completion event follows;
//   - in Layer 2 mode niCOMM and niNETMGMT messages are dropped: a Layer 2 interface expects
//     link-layer frames, which this emulator does not take.
// The transaction runs to its end before the next byte is read, on the channel's own virtual
// clock; the serial line runs on the caller's clock.
//
// Faults of its own (MipFaults) make the host's recovery paths run: a byte of its output lost
// or changed, CpFail or CpMsgReject for the first messages, a slow start (deaf for a while after
// the first byte), a reset in the middle of a chosen transaction (its answer never comes; a
// niRESET comes up instead, as a short command or, with resetAsMessage, as a message carrying
// mode and channel type), a start in Layer 2 mode, old firmware (version 0xA0, which breaks on
// a message length byte of 0x7E), and unsolicited messages from the network after each resync.
//
// On a MIP/U61 link (InterfaceLink::kU61, sim/mip_u61_link.h) every command comes as a frame,
// the mode as niLAYER with data (0 = Layer 5, 1 = Layer 2), answered with niLAYER and the mode
// the interface is in, without a reset; niLAYER5, niLAYER2 and niSSTATUS are MIP/U50 commands
// and are dropped; an uplink niRESET carries the mode and the last TXID. The faults of the
// MIP/U50 link (fail, reject, old firmware, reset as message) do not apply; unsolicited messages
// follow each mode command instead of each resync.
//
// Life cycle: construct with the channel (owned); feed bytes with Receive, call Poll when
// NextDeadline comes, write TakeOutput to the line. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "lon/address.h"
#include "lon/ldv_frame.h"
#include "lon/transaction_sender.h"
#include "sim/mip_link.h"
#include "sim/mip_u61_link.h"
#include "sim/neuron_device.h"
#include "sim/virtual_channel.h"

namespace ostrane::sim {

inline constexpr std::size_t kNoByte = std::numeric_limits<std::size_t>::max();

struct MipFaults {
  std::size_t loseOutputByte = kNoByte;    // index in the interface's output, from 0
  std::size_t changeOutputByte = kNoByte;  // inverted
  int failMessages = 0;                    // CpFail for the first n good messages from the host
  int rejectRequests = 0;                  // CpMsgReject for the first n message requests
  lon::Micros slowStart{0};                // deaf for this long after the first byte
  std::uint64_t resetAtTransaction = 0;    // 1-based index of network transactions; 0 never
  bool startInLayer2 = false;
  bool refuseLayerSwitch = false;  // a niLAYER5 is acknowledged but changes nothing
  bool resetAsMessage = false;     // uplink niRESET as a message, not a short command
  bool oldFirmware = false;
  int unsolicited = 0;  // incoming messages sent up after each resync

  bool operator==(const MipFaults&) const = default;
};

// The link the interface speaks on its serial line.
enum class InterfaceLink : std::uint8_t { kU50, kU61 };

struct MipCounters {
  std::uint64_t transactions = 0;  // network transactions run
  std::uint64_t failedTransactions = 0;
  std::uint64_t localMessages = 0;  // niNETMGMT messages
  std::uint64_t resets = 0;
  std::uint64_t droppedFrames = 0;  // frames it could not use
};

class MipEmulator {
 public:
  // The Neuron ID the interface's own node has unless told otherwise.
  static constexpr lon::NeuronId kDefaultNeuronId = {0x0F, 0x05, 0x7A, 0x00, 0x55, 0x50};
  static constexpr std::uint8_t kFirmwareVersion = 0xA3;
  static constexpr std::uint8_t kOldFirmwareVersion = lon::kLinkLastFlagLengthFirmware;
  // Channel type reported with an uplink reset message (TP/FT-10).
  static constexpr std::uint8_t kChannelType = 0x04;

  MipEmulator(std::unique_ptr<VirtualChannel> channel, MipFaults faults = {},
              lon::NeuronId neuronId = kDefaultNeuronId, MipLinkSettings link = {},
              InterfaceLink kind = InterfaceLink::kU50);

  void Receive(std::span<const std::uint8_t> bytes, lon::Micros now);
  // One LDV frame taken without the serial link (the lonN network device carries bare frames);
  // the frames it sends up come back instead of going to the link.
  std::vector<lon::Bytes> HandleFrame(std::span<const std::uint8_t> ldvFrame);
  void Poll(lon::Micros now);
  std::optional<lon::Micros> NextDeadline() const;
  lon::Bytes TakeOutput();

  VirtualChannel& channel() { return *channel_; }
  const NeuronDevice& node() const { return node_; }
  bool layer5() const { return layer5_; }
  const MipCounters& counters() const { return counters_; }
  // The MIP/U50 link (idle on a MIP/U61 interface); the MIP/U61 link, or nullptr.
  const MipLink& link() const { return link_; }
  const MipU61Link* u61Link() const { return u61_ ? &*u61_ : nullptr; }
  // Behind the vendor's lonN kernel driver (HandleFrame): that driver puts the interface in
  // Layer 2 at every start and after every reset, unless a client sent niLAYER with data 0,
  // which it turns into niLAYER5 and keeps for later resets.
  void BehindKernelDriver() {
    kernelDriver_ = true;
    layer5_ = false;
  }
  // An interface reset now, as if its watchdog fired: the niRESET goes up.
  void ResetNow() { ResetInterface(); }

 private:
  void Drain();
  void TakeFrame(const lon::LdvFrame& frame);
  void TakeShortCommand(std::uint8_t command);
  void SwitchLayer(std::uint8_t command);
  void SetU61Mode(std::uint8_t mode);
  void DrainU61();
  void SendUnsolicited();
  void RunTransaction(const lon::LdvFrame& frame);
  void AnswerLocally(const lon::LdvFrame& frame);
  void SendUp(const lon::LdvFrame& frame);
  void Complete(const lon::LdvHeader& request, bool success);
  void ResetInterface();
  lon::LocalAddress SourceAddress() const;

  std::unique_ptr<VirtualChannel> channel_;
  MipFaults faults_;
  MipLink link_;
  std::optional<MipU61Link> u61_;
  NeuronDevice node_;
  lon::TransactionSender sender_;
  bool layer5_ = true;
  bool kernelDriver_ = false;
  bool kernelKeepsLayer5_ = false;
  bool online_ = true;
  std::optional<lon::Micros> deafUntil_;
  std::size_t outputIndex_ = 0;
  int rejectsLeft_ = 0;
  std::uint8_t lastTid_ = 0;
  std::vector<lon::Bytes>* direct_ = nullptr;  // set while HandleFrame runs
  MipCounters counters_;
};

}  // namespace ostrane::sim
