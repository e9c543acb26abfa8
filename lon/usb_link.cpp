#include "lon/usb_link.h"

#include <utility>

#include "lon/ldv_constants.h"

namespace ostrane::lon {

UsbLink::UsbLink(UsbLinkSettings settings) : settings_(settings) {}

Bytes LinkStatusQuery() {
  // niNETMGMT|niTQ; request service, tag 15; explicit address (all zero: the interface's own
  // node); one byte of data: Query Status.
  // clang-format off
  return Bytes{kNiNetMgmt | kNiTq, 0x0F, 0x6F, 0x08, 0x01,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x51};
  // clang-format on
}

void UsbLink::QueueMessage(std::span<const std::uint8_t> ldvFrame) {
  queue_.push_back({ItemKind::kMessage, Bytes(ldvFrame.begin(), ldvFrame.end()), 0});
}

void UsbLink::QueueShortCommand(std::uint8_t command) {
  queue_.push_back({ItemKind::kShort, {}, command});
}

void UsbLink::QueueFrame(std::span<const std::uint8_t> ldvFrame) {
  // Only a frame without a body has a length byte of 0: every message carries a header.
  if (ldvFrame.size() == 2 && ldvFrame[1] == 0) {
    QueueShortCommand(ldvFrame[0]);
  } else {
    QueueMessage(ldvFrame);
  }
}

std::optional<Bytes> UsbLink::TakeFrame() {
  if (auto message = TakeMessage()) return message;
  if (auto command = TakeShortCommand()) return Bytes{*command, 0};
  return {};
}

void UsbLink::QueueResync() {
  synchronised_ = false;
  queue_.push_back({ItemKind::kResync, {}, 0});
}

Bytes UsbLink::TakeOutput() {
  counters_.bytesOut += output_.size();
  return std::exchange(output_, {});
}

std::optional<Bytes> UsbLink::TakeMessage() {
  if (messages_.empty()) return {};
  Bytes m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

std::optional<std::uint8_t> UsbLink::TakeShortCommand() {
  if (shortCommands_.empty()) return {};
  const std::uint8_t c = shortCommands_.front();
  shortCommands_.pop_front();
  return c;
}

std::optional<Micros> UsbLink::NextDeadline() const {
  std::optional<Micros> next;
  const auto consider = [&](Micros t) {
    if (!next || t < *next) next = t;
  };
  if (state_ != ParseState::kIdle) consider(lastByteAt_ + settings_.interByteTimeout);
  if (current_) consider(current_->deadline);
  if ((!current_ && !queue_.empty()) || ackOwed_) consider(Micros{0});
  if (idle() && synchronised_ && settings_.keepAlive > Micros(0)) {
    consider(lastStart_ + settings_.keepAlive);
  }
  return next;
}

// ---- sending ----

void UsbLink::Start(Micros now) {
  if (current_ || queue_.empty()) return;
  Outgoing out;
  out.item = std::move(queue_.front());
  queue_.pop_front();
  if (out.item.kind == ItemKind::kMessage) out.stage = Stage::kRequesting;
  out.attempts = std::exchange(out.item.attempts, 0);
  current_ = std::move(out);
  lastStart_ = now;
  Transmit(now);
}

void UsbLink::Transmit(Micros now) {
  Outgoing& out = *current_;
  ++out.attempts;
  out.deadline = now + settings_.ackTimeout;
  switch (out.stage) {
    case Stage::kRequesting:
    case Stage::kRejected:
      out.stage = Stage::kRequesting;
      SendPacket(CodePacketType::kMsgReq, 0, 0);
      return;
    case Stage::kSending:
      SendPacket(CodePacketType::kMsg, out.seq, kLinkMessagesPerCpMsg);
      {
        const Bytes message = EncodeLinkMessage(out.item.payload, padFlagLength_);
        output_.insert(output_.end(), message.begin(), message.end());
      }
      return;
    case Stage::kAwaitingAck:
      if (out.item.kind == ItemKind::kResync) {
        SendPacket(CodePacketType::kResync, 0, 0);
      } else {
        SendPacket(CodePacketType::kNiCmdShort, 0, out.item.command);
      }
      return;
  }
}

void UsbLink::SendPacket(CodePacketType type, std::uint8_t seq, std::uint8_t param) {
  // CpFail never carries the ack: the message it answers was not taken.
  const bool ack = ackOwed_ && type != CodePacketType::kFail;
  if (ack) ackOwed_ = false;
  const auto bytes = CodePacket{seq, ack, type, param}.Encode();
  output_.insert(output_.end(), bytes.begin(), bytes.end());
}

// The next item starts at the next Poll, once every byte read so far has been taken, so that an
// ack owed for a message that came with this answer rides on the next item's first packet.
void UsbLink::Finish() {
  if (current_->item.kind == ItemKind::kMessage) ++counters_.messagesSent;
  current_.reset();
}

// The public driver's way out of repeated ack timeouts: a status query, which any interface that
// still listens answers, before the item is tried again. The query goes on with the item's count
// of tries; if they run out, the item is given up with it.
bool UsbLink::QueryStatusFirst(Micros now) {
  Outgoing& out = *current_;
  if (settings_.statusQueryAfter <= 0 || out.attempts != settings_.statusQueryAfter ||
      out.item.queried || out.item.kind == ItemKind::kResync ||
      out.attempts >= settings_.maxAttempts) {
    return false;
  }
  ++counters_.statusQueries;
  ++counters_.retries;
  Item again = std::move(out.item);
  again.queried = true;
  again.attempts = out.attempts;
  current_.reset();
  queue_.push_front(std::move(again));
  queue_.push_front({ItemKind::kMessage, LinkStatusQuery(), 0, out.attempts, true, true});
  Start(now);
  return true;
}

void UsbLink::KeepAlive(Micros now) {
  if (!idle() || !synchronised_ || settings_.keepAlive <= Micros(0) ||
      now - lastStart_ < settings_.keepAlive) {
    return;
  }
  ++counters_.keepAlives;
  queue_.push_back({ItemKind::kMessage, LinkStatusQuery(), 0, 0, true, false});
  Start(now);
}

void UsbLink::Retry(Micros now) {
  if (current_->attempts >= settings_.maxAttempts) {
    ++failedItems_;
    if (current_->item.probe && !queue_.empty()) queue_.pop_front();  // its item goes with it
    current_.reset();
    Start(now);
    return;
  }
  ++counters_.retries;
  Transmit(now);
}

void UsbLink::OnRejected(Micros now) {
  Outgoing& out = *current_;
  ++counters_.rejectsReceived;
  if (!out.firstReject) out.firstReject = now;
  if (now - *out.firstReject >= settings_.rejectLimit) {
    // An interface that keeps refusing has lost its buffers: reset it, as the public drivers do.
    ++failedItems_;
    ++counters_.interfaceResets;
    current_.reset();
    queue_.push_front({ItemKind::kShort, {}, kNiReset});
    Start(now);
    return;
  }
  // A reject is no failed try: the host repeats until the interface takes the message.
  out.stage = Stage::kRejected;
  out.attempts = 0;
  out.deadline = now + settings_.rejectDelay;
}

void UsbLink::Poll(Micros now) {
  if (state_ != ParseState::kIdle && now - lastByteAt_ > settings_.interByteTimeout) {
    if (state_ == ParseState::kMessage) BreakMessage();
    state_ = ParseState::kIdle;
  }
  if (current_ && now >= current_->deadline) {
    if (current_->stage == Stage::kRejected) {
      Transmit(now);
    } else if (!QueryStatusFirst(now)) {  // only silence, not CpFail, asks for the status
      Retry(now);
    }
  }
  Start(now);
  KeepAlive(now);
  if (ackOwed_) SendPacket(CodePacketType::kNull, 0, 0);
}

void UsbLink::OnAcknowledged() {
  if (!current_) return;
  if (current_->stage == Stage::kSending ||
      (current_->stage == Stage::kAwaitingAck && current_->item.kind == ItemKind::kShort)) {
    Finish();
  }
}

// ---- receiving ----

void UsbLink::Receive(std::span<const std::uint8_t> bytes, Micros now) {
  for (std::uint8_t b : bytes) TakeByte(b, now);
}

void UsbLink::BeginPacket() {
  state_ = ParseState::kCodePacket;
  packet_.assign(1, kLinkFlag);
}

void UsbLink::BreakMessage() {
  ++counters_.brokenMessages;
  SendPacket(CodePacketType::kFail, 0, 0);
}

void UsbLink::TakeByte(std::uint8_t byte, Micros now) {
  ++counters_.bytesIn;
  if (state_ != ParseState::kIdle && now - lastByteAt_ > settings_.interByteTimeout) {
    if (state_ == ParseState::kMessage) BreakMessage();
    state_ = ParseState::kIdle;
  }
  lastByteAt_ = now;
  switch (state_) {
    case ParseState::kIdle:
      if (byte == kLinkFlag) BeginPacket();
      return;  // anything else between packets is line noise
    case ParseState::kCodePacket:
      packet_.push_back(byte);
      if (packet_.size() < kCodePacketSize) return;
      state_ = ParseState::kIdle;
      if (const auto packet = CodePacket::Decode(std::span(packet_).first<kCodePacketSize>())) {
        OnCodePacket(*packet, now);
      } else {
        ++counters_.checksumErrors;
      }
      return;
    case ParseState::kMessage:
      switch (reader_.Take(byte)) {
        case LinkMessageReader::Step::kMore:
          return;
        case LinkMessageReader::Step::kDone:
          state_ = ParseState::kIdle;
          OnMessage();
          return;
        case LinkMessageReader::Step::kBadChecksum:
          state_ = ParseState::kIdle;
          ++counters_.checksumErrors;
          SendPacket(CodePacketType::kFail, 0, 0);
          return;
        case LinkMessageReader::Step::kBroken:
          BreakMessage();
          BeginPacket();
          packet_.push_back(byte);
          return;
      }
  }
}

void UsbLink::OnCodePacket(const CodePacket& packet, Micros now) {
  // The ack bit rides on any packet but CpFail and CpMsgReject.
  if (packet.ack && packet.type != CodePacketType::kFail &&
      packet.type != CodePacketType::kMsgReject) {
    OnAcknowledged();
  }
  switch (packet.type) {
    case CodePacketType::kNull:
      if (current_ && current_->item.kind == ItemKind::kResync) {
        synchronised_ = true;
        lastStart_ = now;
        lastSeqSent_ = 0;
        lastSeqTaken_.reset();
        Finish();
      }
      return;
    case CodePacketType::kMsgAck:
      if (current_ && current_->stage == Stage::kRequesting) {
        current_->stage = Stage::kSending;
        current_->seq = static_cast<std::uint8_t>(lastSeqSent_ % kLinkMaxSeq + 1);
        lastSeqSent_ = current_->seq;
        current_->attempts = 0;
        Transmit(now);
      }
      return;
    case CodePacketType::kMsgReject:
      if (current_ && (current_->stage == Stage::kRequesting || current_->stage == Stage::kSending))
        OnRejected(now);
      return;
    case CodePacketType::kFail:
      if (current_ && current_->stage == Stage::kSending) {
        ++counters_.failsReceived;
        Retry(now);
      }
      return;
    case CodePacketType::kMsg:
      if (packet.param != kLinkMessagesPerCpMsg) {
        ackOwed_ = true;  // no other count is allowed: let it go
        return;
      }
      state_ = ParseState::kMessage;
      reader_ = {};
      messageSeq_ = packet.seq;
      return;
    case CodePacketType::kNiCmdShort:
      shortCommands_.push_back(packet.param);
      ackOwed_ = true;
      return;
    case CodePacketType::kMsgReq:
      // Not sent by the interfaces the guide describes; grant it rather than leave it hanging.
      SendPacket(CodePacketType::kMsgAck, 0, 0);
      return;
    default:
      return;
  }
}

void UsbLink::OnMessage() {
  ackOwed_ = true;
  if (messageSeq_ != 0 && lastSeqTaken_ == messageSeq_) {
    ++counters_.duplicates;
    return;
  }
  if (messageSeq_ != 0) lastSeqTaken_ = messageSeq_;
  Bytes frame = reader_.Frame();
  if (frame.empty()) return;
  messages_.push_back(std::move(frame));
  ++counters_.messagesReceived;
}

}  // namespace ostrane::lon
