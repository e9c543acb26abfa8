// UsbLink: one end of the MIP/U50 link protocol (usb_link_constants.h), without any I/O.
//
// Both ends run the same engine: the host's usb channel (driver/) and the emulated interface
// (sim/). The caller feeds the bytes it reads (Receive), lets time act (Poll), writes out what
// TakeOutput gives, and collects the messages and short commands the other end sent. Times are
// those of a Clock the caller owns, so tests drive the engine byte by byte on a ManualClock.
//
// Sending: items (messages, short commands, a resync) go out one at a time, in queue order.
//   message:  CpMsgReq(seq) -> CpMsgAck | CpMsgReject; after the ack CpMsg(seq') and the message
//             -> CpNull+ack | CpFail. A reject asks again after rejectDelay with a new sequence
//             number; a CpFail or silence sends the same packet again. Each step has
//             maxAttempts tries of ackTimeout each; a reject counts as a try.
//   short:    CpNiCmdShort(seq, command) -> CpNull+ack.
//   resync:   CpResync -> CpNull; both ends start their sequence numbers afresh, and the end
//             that receives it drops whatever it still had to send.
//   An item that runs out of tries is dropped and counted in failedItems().
// Answers (CpNull+ack, CpMsgAck, CpMsgReject, CpFail) carry sequence number 0, the ack bit and,
// in param, the sequence number of the packet they answer, so that a late answer to an earlier
// packet is never taken for the answer to the current one.
//
// Receiving: a sequenced packet whose number equals the last one taken is a duplicate (the
// other end missed our answer): it is dropped and the last answer sent again. A code packet
// with a bad checksum gets no answer; a message with a bad checksum, cut short by a silence of
// interByteTimeout, or broken by a new flag gets CpFail. A CpMsg that comes more than
// messageStartTimeout after our CpMsgAck (or without one) gets CpMsgReject.
//
// Single-threaded. A value type with no resources.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/usb_link_constants.h"

namespace ostrane::lon {

struct CodePacket {
  std::uint8_t seq = 0;
  bool ack = false;
  CodePacketType type = CodePacketType::kNull;
  std::uint8_t param = 0;

  // Flag, code, param, checksum (sum of the four is 0 modulo 256), before doubling of flags.
  std::array<std::uint8_t, kCodePacketSize> Encode() const;
  bool operator==(const CodePacket&) const = default;
};

// The checksum that makes the 8-bit sum of bytes and checksum zero.
std::uint8_t LinkChecksum(std::span<const std::uint8_t> bytes);
// Appends bytes with every flag byte doubled.
void AppendStuffed(Bytes& out, std::span<const std::uint8_t> bytes);
// A message as it follows CpMsg, unstuffed: the LDV frame's length, its command, the rest of
// the frame, and the checksum of those bytes. ldvFrame is command, length, body.
Bytes EncodeLinkMessage(std::span<const std::uint8_t> ldvFrame);

struct UsbLinkSettings {
  Micros interByteTimeout = kLinkInterByteTimeout;
  Micros messageStartTimeout = kLinkMessageStartTimeout;
  Micros ackTimeout{300'000};
  Micros rejectDelay{20'000};
  int maxAttempts = 6;
};

struct UsbLinkCounters {
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t messagesSent = 0;
  std::uint64_t messagesReceived = 0;
  std::uint64_t retries = 0;  // packets sent again after silence or CpFail
  std::uint64_t rejectsReceived = 0;
  std::uint64_t failsReceived = 0;
  std::uint64_t duplicates = 0;      // sequenced packets dropped as repeats
  std::uint64_t checksumErrors = 0;  // code packets and messages
  std::uint64_t brokenMessages = 0;  // cut short or broken by a flag
  std::uint64_t resyncsReceived = 0;
};

class UsbLink {
 public:
  explicit UsbLink(UsbLinkSettings settings = {});

  void QueueMessage(std::span<const std::uint8_t> ldvFrame);
  void QueueShortCommand(std::uint8_t command);
  void QueueResync();

  void Receive(std::span<const std::uint8_t> bytes, Micros now);
  void Poll(Micros now);
  // When Poll next has something to do; nothing when no timer runs.
  std::optional<Micros> NextDeadline() const;

  // Bytes to write, in order; empties the buffer.
  Bytes TakeOutput();
  std::optional<Bytes> TakeMessage();  // an LDV frame: command, length, body
  std::optional<std::uint8_t> TakeShortCommand();
  bool TakeResyncReceived();

  // Nothing queued or in flight.
  bool idle() const { return !current_ && queue_.empty(); }
  std::uint64_t failedItems() const { return failedItems_; }
  // Set by a resync answer since the last QueueResync.
  bool synchronised() const { return synchronised_; }
  const UsbLinkCounters& counters() const { return counters_; }

  // The emulator's hooks: whether a CpMsgReq finds a free buffer (default yes), and how many
  // good messages to answer with CpFail as if they had been broken.
  void SetBufferFree(std::function<bool()> bufferFree) { bufferFree_ = std::move(bufferFree); }
  void FailNextMessages(int count) { failNext_ = count; }

 private:
  enum class ItemKind : std::uint8_t { kMessage, kShort, kResync };
  enum class Stage : std::uint8_t { kRequesting, kSending, kAwaitingAck, kRejected };
  struct Item {
    ItemKind kind;
    Bytes payload;  // LDV frame for messages
    std::uint8_t command = 0;
  };
  struct Outgoing {
    Item item;
    Stage stage = Stage::kAwaitingAck;
    std::uint8_t seq = 0;
    int attempts = 0;
    Micros deadline{0};
  };
  enum class ParseState : std::uint8_t { kIdle, kCodePacket, kMessage };

  void Start(Micros now);
  void Transmit(Micros now);
  void SendPacket(const CodePacket& packet);
  void Answer(CodePacketType type, std::uint8_t seq);
  std::uint8_t NextSeq();
  void GiveUp();
  void Retry(Micros now);

  void TakeByte(std::uint8_t byte, Micros now);
  void TakeUnstuffed(std::uint8_t byte, Micros now);
  void BeginPacket();
  void AbandonMessage();
  void OnCodePacket(const CodePacket& packet, Micros now);
  void OnAnswer(const CodePacket& packet, Micros now);
  void OnMessageComplete();

  UsbLinkSettings settings_;
  std::function<bool()> bufferFree_;
  int failNext_ = 0;

  // Sending.
  std::deque<Item> queue_;
  std::optional<Outgoing> current_;
  std::uint8_t lastSeqSent_ = 0;
  bool synchronised_ = false;
  std::uint64_t failedItems_ = 0;
  Bytes output_;

  // Receiving.
  ParseState state_ = ParseState::kIdle;
  bool flagPending_ = false;  // a flag byte inside a packet: doubled data or a new packet
  Bytes packet_;
  Micros lastByteAt_{0};
  std::optional<std::uint8_t> lastSeqTaken_;
  std::optional<CodePacket> lastAnswer_;
  std::uint8_t messageSeq_ = 0;
  bool messageDuplicate_ = false;
  bool messageGranted_ = false;
  std::optional<Micros> grantUntil_;  // our CpMsgAck lets a CpMsg start until then
  std::deque<Bytes> messages_;
  std::deque<std::uint8_t> shortCommands_;
  bool resyncReceived_ = false;
  UsbLinkCounters counters_;
};

}  // namespace ostrane::lon
