// UsbLink: the host's end of the MIP/U50 link protocol (usb_link_constants.h), without any I/O.
// The interface's end is written separately (sim/mip_link.h); the two share only the byte
// codecs of usb_link_codec.h.
//
// The caller feeds the bytes it reads (Receive), lets time act (Poll), writes out what
// TakeOutput gives, and collects the messages and short commands the interface sent. Times are
// those of a Clock the caller owns, so tests drive the engine byte by byte on a ManualClock.
//
// Sending, one item at a time in queue order:
//   resync:   CpResync -> any CpNull (the interface answers with a plain CpNull). Sequence
//             numbers start afresh on both ends.
//   short:    CpNiCmdShort(command) -> the ack bit on whatever the interface sends next.
//   message:  CpMsgReq -> CpMsgAck | CpMsgReject; after CpMsgAck, CpMsg(seq, 1 message) and the
//             message -> the ack bit on whatever comes next | CpFail (sent again). A reject asks
//             again after rejectDelay, for as long as rejectLimit; then the link sends niRESET
//             as a short command and drops the message.
//   Silence: each step has maxAttempts tries of ackTimeout each; an item that runs out of them is
//   dropped and counted in failedItems(). After statusQueryAfter silent tries in a row the link
//   resynchronises with the status query below before it tries the item again (once per item).
//   Keep-alive: once synchronised, a link that started no item for keepAlive sends the status
//   query: a local Query Status with tag 15, whose response the session drops (the tag is the
//   link's own).
// Only CpMsg carries a sequence number; every other packet carries 0.
//
// Receiving: the interface sends CpMsg and a message without asking first, and short commands
// (an uplink niRESET) as CpNiCmdShort. Both are owed an acknowledgement, which rides as the ack
// bit on the next packet the host sends, or on a CpNull when it has nothing to send. A CpMsg with
// the sequence number of the last one taken is a repeat (the interface missed our ack): it is
// acknowledged again and dropped. A broken message (bad checksum, cut short by a silence of
// interByteTimeout or by a new code packet) gets CpFail; a broken code packet gets nothing.
//
// Single-threaded. A value type with no resources.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/host_link.h"
#include "lon/usb_link_codec.h"
#include "lon/usb_link_constants.h"

namespace ostrane::lon {

struct UsbLinkSettings {
  Micros interByteTimeout = kLinkInterByteTimeout;
  Micros ackTimeout{300'000};
  Micros rejectDelay{20'000};
  Micros rejectLimit = kLinkRejectLimit;
  int maxAttempts = 6;
  Micros keepAlive = kLinkKeepAlive;  // 0: none
  int statusQueryAfter = 2;           // 0: never
};

struct UsbLinkCounters {
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t messagesSent = 0;
  std::uint64_t messagesReceived = 0;
  std::uint64_t retries = 0;  // packets sent again after silence or CpFail
  std::uint64_t rejectsReceived = 0;
  std::uint64_t failsReceived = 0;
  std::uint64_t duplicates = 0;       // repeated uplink messages dropped
  std::uint64_t checksumErrors = 0;   // code packets and messages
  std::uint64_t brokenMessages = 0;   // cut short or broken by a new packet
  std::uint64_t interfaceResets = 0;  // niRESET sent after rejectLimit
  std::uint64_t keepAlives = 0;       // status queries sent after a quiet keepAlive
  std::uint64_t statusQueries = 0;    // status queries sent after silent tries
};

// The status query of the keep-alive and of the resync after silent tries, as an LDV frame.
Bytes LinkStatusQuery();

class UsbLink final : public HostLink {
 public:
  explicit UsbLink(UsbLinkSettings settings = {});

  // A local command without data goes as a short command, anything else as a message.
  void QueueFrame(std::span<const std::uint8_t> ldvFrame) override;
  // Messages first, then short commands as frames without data.
  std::optional<Bytes> TakeFrame() override;

  void QueueMessage(std::span<const std::uint8_t> ldvFrame);
  void QueueShortCommand(std::uint8_t command);
  void QueueResync();
  // Pads messages whose length byte would equal the flag (old firmware; usb_link_codec.h).
  void SetPadFlagLength(bool pad) { padFlagLength_ = pad; }

  void Receive(std::span<const std::uint8_t> bytes, Micros now) override;
  void Poll(Micros now) override;
  std::optional<Micros> NextDeadline() const override;
  Bytes TakeOutput() override;
  std::optional<Bytes> TakeMessage();  // an LDV frame: command, length, body
  std::optional<std::uint8_t> TakeShortCommand();

  // Nothing queued or in flight.
  bool idle() const override { return !current_ && queue_.empty(); }
  std::uint64_t failedItems() const override { return failedItems_; }
  // Set by a resync answer since the last QueueResync.
  bool synchronised() const { return synchronised_; }
  const UsbLinkCounters& counters() const { return counters_; }

 private:
  enum class ItemKind : std::uint8_t { kMessage, kShort, kResync };
  enum class Stage : std::uint8_t { kRequesting, kRejected, kSending, kAwaitingAck };
  struct Item {
    ItemKind kind = ItemKind::kResync;
    Bytes payload;  // LDV frame for messages
    std::uint8_t command = 0;
    int attempts = 0;      // silent tries before a status query put it back in the queue
    bool queried = false;  // a status query was sent for it
    bool probe = false;    // a status query sent for the item behind it in the queue
  };
  struct Outgoing {
    Item item;
    Stage stage = Stage::kAwaitingAck;
    std::uint8_t seq = 0;
    int attempts = 0;
    Micros deadline{0};
    std::optional<Micros> firstReject;
  };
  enum class ParseState : std::uint8_t { kIdle, kCodePacket, kMessage };

  void Start(Micros now);
  void Transmit(Micros now);
  void SendPacket(CodePacketType type, std::uint8_t seq, std::uint8_t param);
  void Finish();
  void Retry(Micros now);
  void OnRejected(Micros now);
  bool QueryStatusFirst(Micros now);
  void KeepAlive(Micros now);

  void TakeByte(std::uint8_t byte, Micros now);
  void BeginPacket();
  void BreakMessage();
  void OnCodePacket(const CodePacket& packet, Micros now);
  void OnAcknowledged();
  void OnMessage();

  UsbLinkSettings settings_;
  bool padFlagLength_ = false;

  // Sending.
  std::deque<Item> queue_;
  std::optional<Outgoing> current_;
  std::uint8_t lastSeqSent_ = 0;
  bool ackOwed_ = false;
  bool synchronised_ = false;
  Micros lastStart_{0};
  std::uint64_t failedItems_ = 0;
  Bytes output_;

  // Receiving.
  ParseState state_ = ParseState::kIdle;
  Bytes packet_;
  LinkMessageReader reader_;
  Micros lastByteAt_{0};
  std::uint8_t messageSeq_ = 0;
  std::optional<std::uint8_t> lastSeqTaken_;
  std::deque<Bytes> messages_;
  std::deque<std::uint8_t> shortCommands_;
  UsbLinkCounters counters_;
};

}  // namespace ostrane::lon
