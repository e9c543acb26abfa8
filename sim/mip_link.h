// MipLink: the interface's end of the MIP/U50 link protocol, as the U60 guide describes the
// interface's behaviour; the host's end (lon/usb_link.h) is a separate engine, and the two
// share only the byte codecs (lon/usb_link_codec.h).
//
// What the interface does with what the host sends:
//   CpResync      -> a plain CpNull; sequence numbers start afresh, what was queued up is dropped.
//   CpMsgReq      -> CpMsgAck when a buffer is free (the host then has messageStartTimeout to
//                    start its CpMsg), CpMsgReject when not.
//   CpMsg + msg   -> taken, and acknowledged by the ack bit of the next packet the interface
//                    sends (a CpNull when it has nothing to send); a repeat of the last sequence
//                    number is acknowledged and dropped; a broken message gets CpFail; a CpMsg
//                    nobody granted gets CpMsgReject.
//   CpNiCmdShort  -> the command lands in the interface's one short-command slot, acknowledged
//                    the same way; a second one before the first is handled overwrites it.
// Uplink: messages go up as CpMsg (sequence 1..7, 1 message) and the message, without asking;
// short commands (an uplink niRESET) as CpNiCmdShort. Each waits for the host's ack bit and is
// sent again after ackTimeout, at most maxAttempts times.
//
// Single-threaded; a value type.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/usb_link_codec.h"

namespace ostrane::sim {

struct MipLinkSettings {
  lon::Micros interByteTimeout = lon::kLinkInterByteTimeout;
  lon::Micros messageStartTimeout = lon::kLinkMessageStartTimeout;
  lon::Micros ackTimeout{300'000};
  int maxAttempts = 6;
};

struct MipLinkCounters {
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t messagesSent = 0;  // uplink messages the host acknowledged
  std::uint64_t messagesTaken = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t checksumErrors = 0;
  std::uint64_t brokenMessages = 0;
  std::uint64_t rejectsSent = 0;
  std::uint64_t shortCommandsOverwritten = 0;
  std::uint64_t resyncs = 0;
  std::uint64_t uplinkRetries = 0;
};

class MipLink {
 public:
  explicit MipLink(MipLinkSettings settings = {});

  void Receive(std::span<const std::uint8_t> bytes, lon::Micros now);
  void Poll(lon::Micros now);
  std::optional<lon::Micros> NextDeadline() const;
  lon::Bytes TakeOutput();

  // Uplink.
  void SendMessage(std::span<const std::uint8_t> ldvFrame);
  void SendShortCommand(std::uint8_t command);
  bool uplinkIdle() const { return !inFlight_ && uplink_.empty(); }

  // Downlink: messages as LDV frames (command, length, body), with the link length byte they came
  // with; the short-command slot.
  struct Taken {
    lon::Bytes frame;
    std::uint8_t lengthByte;
  };
  std::optional<Taken> TakeMessage();
  std::optional<std::uint8_t> TakeShortCommand() { return std::exchange(shortSlot_, {}); }
  bool TakeResync() { return std::exchange(resynced_, false); }

  // Whether a CpMsgReq finds a free buffer (default yes); whether a good message is taken (false
  // answers it with CpFail as if broken).
  void SetBufferFree(std::function<bool()> f) { bufferFree_ = std::move(f); }
  void SetMessageCheck(std::function<bool(const Taken&)> f) { messageCheck_ = std::move(f); }

  const MipLinkCounters& counters() const { return counters_; }

 private:
  struct Up {
    bool isMessage;
    lon::Bytes frame;
    std::uint8_t command = 0;
  };
  struct InFlight {
    Up item;
    std::uint8_t seq = 0;
    int attempts = 0;
    lon::Micros deadline{0};
  };
  enum class Parse : std::uint8_t { kIdle, kPacket, kMessage };

  void Send(lon::CodePacketType type, std::uint8_t seq, std::uint8_t param);
  void Transmit(lon::Micros now);
  void StartUplink(lon::Micros now);
  void Byte(std::uint8_t byte, lon::Micros now);
  void Packet(const lon::CodePacket& packet, lon::Micros now);
  void MessageEnded(lon::LinkMessageReader::Step step);

  MipLinkSettings settings_;
  std::function<bool()> bufferFree_;
  std::function<bool(const Taken&)> messageCheck_;
  lon::Bytes output_;
  bool ackOwed_ = false;

  std::deque<Up> uplink_;
  std::optional<InFlight> inFlight_;
  std::uint8_t upSeq_ = 0;

  Parse parse_ = Parse::kIdle;
  lon::Bytes packet_;
  lon::LinkMessageReader reader_;
  lon::Micros lastByteAt_{0};
  std::optional<lon::Micros> grantUntil_;
  bool messageGranted_ = false;
  std::uint8_t messageSeq_ = 0;
  std::optional<std::uint8_t> lastSeqTaken_;
  std::deque<Taken> taken_;
  std::optional<std::uint8_t> shortSlot_;
  bool resynced_ = false;
  MipLinkCounters counters_;
};

}  // namespace ostrane::sim
