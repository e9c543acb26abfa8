// LonDriverLibrary: our LonWorks driver library. It implements the DriverLibrary calls over the
// host's own software LonWorks node and a channel, which VkDrvOpen chooses by resolving the
// driver name through the driver catalogue (the registry's
// HKEY_LOCAL_MACHINE\SOFTWARE\LonWorks\DeviceDrivers keys, driver_catalogue.h):
//   sim    the in-process virtual channel with the simulated devices of the driver's definition
//          (built in: listed and usable without any set-up);
//   ip852  LonTalk over CN/IP data packets on UDP to a static list of peers;
//   usb    a USB network interface that runs the transactions itself (Layer 5): the calls go
//          to a Layer5Session (layer5_session.h), which says how each one is carried.
//
// Life cycle: construct with the registry (which must outlive it); VkDrvOpen opens a channel,
// VkDrvClose closes it; the destructor closes an open channel. Single-threaded.
//
// The calls:
//   VkSetLdvDllName, VkInitMemoryInternal   accepted at any time, no effect, kVkSuccess.
//   VkDrvOpen(name)           resolves the name, sets up the channel and a fresh local node
//                             (unconfigured, on-line, no domain); kVkStatusAlreadyOpen when a
//                             driver is open (the open one stays), kVkStatusUnknownDriver,
//                             kVkStatusBadDefinition or kVkStatusChannelFailed otherwise. With
//                             DriverOptions::sharedChannels, an ip852 driver's channel is a
//                             handle on the shared one, told the local node's address whenever
//                             it changes, so that answers to this node come to this library.
//   VkDrvClose                closes the driver; kVkStatusNotOpen when none is open.
//   VkMultiChannelSetNonGroupTimer(1, code)  the local node's non-group receive timer, code
//                             0..15; another channel number or a larger code: kVkStatusBadArgument.
//   VkMsgSendLocal            the local node (local_node.h) carries the message out at once; the
//                             timeout argument is not needed. Service 3 returns its response
//                             code and data; services 0 to 2 return response code 0, length 0.
//   VkMsgSendNID_RTFAR        one transaction to the Neuron ID through lon::TransactionSender:
//                             service 3 (request/response) or 0 (acknowledged, answered by an
//                             ACK: response code 0, length 0), with the retry count and transmit
//                             timer code given; the repeat timer, the reserved arguments and the
//                             timeout are not used: the wait is (retries + 1) transmit timers on
//                             the channel's clock. The frame goes out from the local node's
//                             address (LocalNode::SourceAddress, SourceDomain) with destination
//                             subnet 0. kVkStatusNoResponse when every attempt goes unanswered.
//   VkMsgReceive              the oldest queued incoming message: info1 = its message code,
//                             info2 = its service (0 acknowledged, 1 repeated, 2 unacknowledged,
//                             3 request), info3 = its data length; buffer = its data after the
//                             code, cut to the buffer's size. kVkNoMessage (51) when none waits.
// The response and receive buffers get at most their size; responseLength / info3 give the true
// length. Every call but the two set-up calls and VkDrvOpen returns kVkStatusNotOpen while no
// driver is open.
//
//   BroadcastRequest          lon::TransactionSender::RequestMany to the broadcast address,
//                             subnet 0, from the local node's address and domain; the wait runs
//                             on the channel's clock. kVkNotSupported on a Layer 5 interface.
//   RequestEach               lon::TransactionSender::RequestEach to the Neuron IDs, from the
//                             local node's address and domain, as VkMsgSendNID_RTFAR sends one;
//                             on a Layer 5 interface, which runs one transaction at a time, one
//                             after the other (DriverLibrary's default).
//   WaitForMessage            reads the channel until a message is queued or the wait (on the
//                             channel's clock) ends. kVkNotSupported on a Layer 5 interface.
//
// Incoming messages: frames that carry a message (request, acknowledged, repeated or
// unacknowledged APDU) addressed to the host (broadcast, its subnet/node, its Neuron ID) arrive
// while a transaction waits or when VkMsgReceive looks at the channel; they are queued, at most
// kInboxCapacity of them, newer ones dropped while the queue is full. A configured host takes
// broadcasts in its own domain only, with one exception: service-pin messages are taken from
// every domain, since a device announces itself in its own domain or, unconfigured, in none. Stale
// answers (late responses and ACKs) are discarded. The library neither acknowledges nor answers
// incoming messages.
//
// Inspection hook: virtualChannel(name) gives tests and tools the simulated network behind a
// `sim`-type driver (its devices, clock and counters), the very one VkDrvOpen(name) connects to.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/ip852_channel.h"
#include "driver/tracing_channel.h"
#include "driver/tracing_layer5_link.h"
#include "platform/driver_library.h"
#include "platform/failure_reason.h"
#include "platform/registry.h"

namespace ostrane::lon {
class Channel;
struct Frame;
}  // namespace ostrane::lon

namespace ostrane::sim {
class VirtualChannel;
}

namespace ostrane::driver {

class SharedChannels;

struct DriverOptions {
  // When not empty, every datagram an IP-852 channel sends or receives is written to this pcap
  // file; on a simulated channel, every frame, as an IP-852 channel would have carried it
  // (traced_channel.h).
  std::string pcapPath;
  // When set, every LonTalk frame the session sends or receives is shown to it
  // (tracing_channel.h).
  FrameObserver frameObserver{};
  // When set, every LDV frame a Layer 5 link (usb, lonnet) sends or receives is shown to it,
  // keys blanked (tracing_layer5_link.h).
  LinkObserver linkObserver{};
  // When set, an IP-852 driver opens as a handle on the one channel of that name that every
  // library given the same SharedChannels uses while any of them has it open (shared_channels.h):
  // the workers of a parallel batch, each a host node of its own, through one socket.
  std::shared_ptr<SharedChannels> sharedChannels{};
};

class LocalNode;
class Layer5Session;
struct ChannelType;
struct DriverDefinition;

class LonDriverLibrary final : public DriverLibrary, public FailureReason {
 public:
  static constexpr std::size_t kInboxCapacity = 32;
  // Message code plus data: a Neuron's largest network buffer.
  static constexpr std::size_t kMaxApduSize = 255;

  explicit LonDriverLibrary(Registry& registry, DriverOptions options = {});
  ~LonDriverLibrary() override;

  LonDriverLibrary(const LonDriverLibrary&) = delete;
  LonDriverLibrary& operator=(const LonDriverLibrary&) = delete;

  std::int16_t VkSetLdvDllName(const std::string& ldvDllName) override;
  std::int16_t VkInitMemoryInternal() override;
  std::int16_t VkDrvOpen(const std::string& driverName) override;
  std::int16_t VkDrvClose() override;
  std::int16_t VkMultiChannelSetNonGroupTimer(std::uint8_t channel, std::uint8_t timer) override;
  std::int16_t VkMsgReceive(std::int32_t& info1, std::uint8_t& info2, std::int32_t& info3,
                            std::span<std::uint8_t> buffer) override;
  std::int16_t VkMsgSendLocal(std::uint8_t serviceType, std::uint8_t messageCode,
                              std::span<const std::uint8_t> request, std::uint16_t timeout,
                              std::uint8_t& responseCode, std::int32_t& responseLength,
                              std::span<std::uint8_t> response) override;
  std::int16_t VkMsgSendNID_RTFAR(std::int32_t reserved1, std::uint8_t serviceType,
                                  std::uint8_t reserved2, std::uint8_t retries,
                                  std::uint8_t repeatTimer, std::uint8_t transmitTimer,
                                  std::uint8_t reserved3, std::span<const std::uint8_t, 6> neuronId,
                                  std::uint8_t messageCode, std::span<const std::uint8_t> request,
                                  std::int32_t reserved4, std::int32_t reserved5,
                                  std::uint16_t timeout, std::uint8_t& responseCode,
                                  std::int32_t& responseLength,
                                  std::span<std::uint8_t> response) override;
  std::int16_t BroadcastRequest(
      std::uint8_t retries, std::uint8_t transmitTimer, std::uint8_t messageCode,
      std::span<const std::uint8_t> request, std::uint32_t waitMs,
      const std::function<void(std::uint8_t, std::span<const std::uint8_t>)>& onResponse) override;
  std::size_t RequestEach(std::uint8_t retries, std::uint8_t repeatTimer,
                          std::uint8_t transmitTimer, std::uint8_t messageCode,
                          std::span<const std::uint8_t> request,
                          std::span<const std::array<std::uint8_t, 6>> neuronIds,
                          std::size_t mostOutstanding, const std::function<bool()>& mayStart,
                          const RequestDone& onDone) override;
  std::int16_t WaitForMessage(std::uint32_t& waitMs) override;

  bool isOpen() const { return session_ != nullptr || layer5_ != nullptr; }
  // The open session's local node; nullptr while closed.
  const LocalNode* localNode() const;
  // Why the last VkDrvOpen failed (empty after a success), for messages to the user.
  const std::string& lastOpenError() const { return lastOpenError_; }
  // Why the last VkDrvClose could not save a sim driver's state file (empty after a success);
  // that close gave kVkStatusChannelFailed, the driver closed all the same.
  const std::string& lastCloseError() const { return lastCloseError_; }
  // What a network interface that runs the transactions itself said of itself at open (mode,
  // MIP version where its answer tells it) and its link's name; nothing for other drivers, for
  // one behind a kernel driver, or when closed.
  struct InterfaceStatus {
    bool layer5 = false;
    std::optional<std::uint8_t> mipVersion;
    std::string link;
  };
  std::optional<InterfaceStatus> interfaceStatus() const;
  // The open IP-852 channel's peers, each asked for its Device Configuration and given up to
  // `wait` to answer (Ip852Channel::ProbePeers); nothing for other drivers or when closed.
  std::optional<std::vector<Ip852PeerAnswer>> ProbeIp852Peers(lon::Micros wait);
  // FailureReason: the reason of the last failed VkDrvOpen.
  // Why the driver did not open, or why the interface's link failed under a request since.
  std::string LastFailureReason() const override {
    return lastLinkError_.empty() ? lastOpenError_ : lastLinkError_;
  }
  // FailureReason: why the channel dropped frames, while a session is open or as its last
  // session closed.
  std::vector<std::string> LastChannelNotes() const override;
  // Messages dropped because the inbox was full, over the library's life.
  std::size_t droppedMessages() const { return droppedMessages_; }

  // Inspection hook: the virtual channel a `sim`-type driver name stands for, built on first use
  // (here or by VkDrvOpen) and kept until the library ends; nullptr when the name does not
  // resolve to a sim channel that can be built.
  sim::VirtualChannel* virtualChannel(const std::string& driverName);

 private:
  struct Session;
  struct Incoming {
    std::uint8_t code;
    std::uint8_t service;
    std::vector<std::uint8_t> data;
  };

  // The channel the definition describes: a kept persistent one, or a new one owned by the
  // session (ownedChannel). Sets lastOpenError_ and returns nullptr on failure.
  lon::Channel* SetUpChannel(const std::string& driverName, const DriverDefinition& definition,
                             std::unique_ptr<lon::Channel>& ownedChannel, std::int16_t& status);
  std::int16_t OpenLayer5(const ChannelType& type, const DriverDefinition& definition);
  void RefreshLocalAddress();
  // Keeps the link's reason when a request through a network interface failed on its link.
  void NoteLinkFailure(std::int16_t status);
  void TakeUnsolicited(const lon::Frame& frame);
  void PollChannel();

  Registry& registry_;
  DriverOptions options_;
  std::map<std::string, std::unique_ptr<lon::Channel>> persistentChannels_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Layer5Session> layer5_;
  std::deque<Incoming> inbox_;
  std::size_t droppedMessages_ = 0;
  std::string lastOpenError_;
  std::string lastLinkError_;  // since the last open
  std::string lastCloseError_;
  std::vector<std::string> lastDropNotes_;
};

std::unique_ptr<DriverLibrary> MakeLonDriverLibrary(Registry& registry,
                                                    const DriverOptions& options = {});

}  // namespace ostrane::driver
