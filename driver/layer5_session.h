// Layer5Session: the driver library's calls on a network interface that runs the transactions
// itself (layer5_link.h). LonDriverLibrary hands its calls here while such a driver is open.
//
// Open: asks the interface for its status (niSSTATUS: TXID, MIP version, mode 0 = Layer 5,
// 1 = Layer 2, checksum errors); an interface in Layer 2 mode is switched to Layer 5 (niLAYER5,
// after which it resets) and asked again. The switch is kept by the interface across power cycles
// and is not undone at close: Layer 5 is the mode every LDV tool expects of these interfaces, and
// undoing it would leave the interface reset under a tool that opens it next. An interface that
// still reports Layer 2 fails the open. Behind the lonN kernel driver and on a MIP/U61 link
// (Layer5Link::hostSetsMode false) the session sends niLAYER with data 0 instead, at open and
// after every interface reset: the kernel driver otherwise puts the interface in Layer 2 at every
// start and reset, and a MIP/U61 interface takes its mode that way. A MIP/U61 interface answers
// with niLAYER and its mode (0 = Layer 5); one that answers Layer 2 fails the open.
//
// VkMsgSendNID_RTFAR: one niCOMM message with an explicit Neuron-ID address, the call's service,
// retry count, repeat and transmit timers, and a tag of its own (0..14: 15 is the link's); the
// interface runs the transaction and sends up the response (request service) and a completion
// event, both as niCOMM|niRESPONSE. The wait is the transaction's own time ((retries + 1)
// transmit timers) plus kLinkMargin. A failed completion, a reset of the interface or the end of
// the wait fail the call with kVkStatusNoResponse; a link that gives up fails it with
// kVkStatusChannelError.
// VkMsgSendLocal: the same, with niNETMGMT, to the interface's own node, which sends no
// completion event: a request is done with its response, anything else once the link took it.
// The local node of the library mirrors it (non-group timer, state) for inspection.
// VkMsgReceive: incoming messages (niCOMM|niINCOMING without completion) queue as in the library,
// at most kInboxCapacity.
//
// Life cycle: made by the library's VkDrvOpen, destroyed by VkDrvClose (closing the link).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/layer5_link.h"
#include "driver/local_node.h"

namespace ostrane::driver {

class Layer5Session {
 public:
  static constexpr lon::Micros kLinkMargin{2'000'000};
  static constexpr std::size_t kInboxCapacity = 32;

  // Nothing, with error set, when the interface cannot be used in Layer 5 mode.
  static std::unique_ptr<Layer5Session> Open(std::unique_ptr<Layer5Link> link,
                                             const lon::NeuronId& hostNeuronId, std::string& error);

  struct Result {
    std::int16_t status = 0;
    std::uint8_t responseCode = 0;
    std::vector<std::uint8_t> response;
  };
  Result Send(std::uint8_t command, std::uint8_t serviceType, const lon::LdvAddress& address,
              std::uint8_t messageCode, std::span<const std::uint8_t> request, lon::Micros wait);

  struct Incoming {
    std::uint8_t code;
    std::uint8_t service;
    std::vector<std::uint8_t> data;
  };
  // The oldest incoming message, after a look at the link.
  std::optional<Incoming> TakeIncoming();

  // What the interface said of itself at open; nothing behind a kernel driver.
  struct InterfaceStatus {
    bool layer5 = false;
    std::optional<std::uint8_t> firmwareVersion;  // nothing where the mode answer tells only that
    std::uint8_t checksumErrors = 0;
  };
  const std::optional<InterfaceStatus>& interfaceStatus() const { return status_; }

  LocalNode& node() { return node_; }
  Layer5Link& link() { return *link_; }
  std::size_t droppedMessages() const { return dropped_; }

 private:
  Layer5Session(std::unique_ptr<Layer5Link> link, const lon::NeuronId& hostNeuronId);
  std::optional<lon::LdvFrame> QueryStatus();
  bool SetUpMode(std::string& error);
  bool SwitchToLayer5(std::string& error);
  void AskForLayer5();
  void AwaitModeAnswer();
  // Takes an unsolicited frame (incoming message, stray completion); true for an interface reset.
  bool TakeStray(const lon::LdvFrame& frame);
  bool Matches(const lon::LdvFrame& frame, std::uint8_t tag) const;

  std::unique_ptr<Layer5Link> link_;
  LocalNode node_;
  std::uint8_t nextTag_ = 0;
  std::deque<Incoming> inbox_;
  std::size_t dropped_ = 0;
  std::optional<InterfaceStatus> status_;
};

}  // namespace ostrane::driver
