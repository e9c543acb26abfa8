#include "lon/usb_link.h"

#include <numeric>
#include <utility>

namespace ostrane::lon {

namespace {

bool IsAnswerType(CodePacketType type) {
  return type == CodePacketType::kNull || type == CodePacketType::kFail ||
         type == CodePacketType::kMsgAck || type == CodePacketType::kMsgReject;
}

}  // namespace

std::array<std::uint8_t, kCodePacketSize> CodePacket::Encode() const {
  std::array<std::uint8_t, kCodePacketSize> out{};
  out[0] = kLinkFlag;
  out[1] =
      static_cast<std::uint8_t>(((seq & kLinkMaxSeq) << kLinkSeqShift) | (ack ? kLinkAckBit : 0) |
                                (static_cast<std::uint8_t>(type) & kLinkTypeMask));
  out[2] = param;
  out[3] = LinkChecksum(std::span(out).first(3));
  return out;
}

std::uint8_t LinkChecksum(std::span<const std::uint8_t> bytes) {
  const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
  return static_cast<std::uint8_t>(-sum);
}

void AppendStuffed(Bytes& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == kLinkFlag) out.push_back(b);
  }
}

Bytes EncodeLinkMessage(std::span<const std::uint8_t> ldvFrame) {
  Bytes out;
  out.reserve(ldvFrame.size() + 1);
  out.push_back(ldvFrame[1]);
  out.push_back(ldvFrame[0]);
  out.insert(out.end(), ldvFrame.begin() + 2, ldvFrame.end());
  out.push_back(LinkChecksum(out));
  return out;
}

UsbLink::UsbLink(UsbLinkSettings settings) : settings_(settings) {}

void UsbLink::QueueMessage(std::span<const std::uint8_t> ldvFrame) {
  queue_.push_back({ItemKind::kMessage, Bytes(ldvFrame.begin(), ldvFrame.end()), 0});
}

void UsbLink::QueueShortCommand(std::uint8_t command) {
  queue_.push_back({ItemKind::kShort, {}, command});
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

bool UsbLink::TakeResyncReceived() {
  return std::exchange(resyncReceived_, false);
}

std::optional<Micros> UsbLink::NextDeadline() const {
  std::optional<Micros> next;
  const auto consider = [&](Micros t) {
    if (!next || t < *next) next = t;
  };
  if (state_ != ParseState::kIdle) consider(lastByteAt_ + settings_.interByteTimeout);
  if (current_) consider(current_->deadline);
  if (!current_ && !queue_.empty()) consider(Micros{0});
  return next;
}

// ---- sending ----

std::uint8_t UsbLink::NextSeq() {
  lastSeqSent_ = static_cast<std::uint8_t>(lastSeqSent_ % kLinkMaxSeq + 1);
  return lastSeqSent_;
}

void UsbLink::Start(Micros now) {
  if (current_ || queue_.empty()) return;
  Outgoing out{std::move(queue_.front())};
  queue_.pop_front();
  switch (out.item.kind) {
    case ItemKind::kMessage:
      out.stage = Stage::kRequesting;
      out.seq = NextSeq();
      break;
    case ItemKind::kShort:
      out.seq = NextSeq();
      break;
    case ItemKind::kResync:
      out.seq = 0;
      break;
  }
  current_ = std::move(out);
  Transmit(now);
}

void UsbLink::Transmit(Micros now) {
  Outgoing& out = *current_;
  ++out.attempts;
  out.deadline = now + settings_.ackTimeout;
  switch (out.stage) {
    case Stage::kRequesting:
      SendPacket({out.seq, false, CodePacketType::kMsgReq, 0});
      break;
    case Stage::kSending:
      SendPacket({out.seq, false, CodePacketType::kMsg, 0});
      AppendStuffed(output_, EncodeLinkMessage(out.item.payload));
      break;
    case Stage::kAwaitingAck:
    case Stage::kRejected:
      if (out.item.kind == ItemKind::kResync) {
        SendPacket({0, false, CodePacketType::kResync, 0});
      } else {
        SendPacket({out.seq, false, CodePacketType::kNiCmdShort, out.item.command});
      }
      break;
  }
}

void UsbLink::SendPacket(const CodePacket& packet) {
  const auto bytes = packet.Encode();
  output_.push_back(kLinkFlag);
  AppendStuffed(output_, std::span(bytes).subspan(1));
}

void UsbLink::Answer(CodePacketType type, std::uint8_t seq) {
  lastAnswer_ = CodePacket{0, true, type, seq};
  SendPacket(*lastAnswer_);
}

void UsbLink::Retry(Micros now) {
  if (current_->attempts >= settings_.maxAttempts) {
    GiveUp();
    Start(now);
    return;
  }
  ++counters_.retries;
  Transmit(now);
}

void UsbLink::GiveUp() {
  ++failedItems_;
  current_.reset();
}

void UsbLink::Poll(Micros now) {
  if (state_ != ParseState::kIdle && now - lastByteAt_ > settings_.interByteTimeout) {
    if (state_ == ParseState::kMessage) AbandonMessage();
    state_ = ParseState::kIdle;
    flagPending_ = false;
  }
  if (current_ && now >= current_->deadline) {
    if (current_->stage == Stage::kRejected) {
      current_->stage = Stage::kRequesting;
      current_->seq = NextSeq();
      if (current_->attempts >= settings_.maxAttempts) {
        GiveUp();
      } else {
        Transmit(now);
      }
    } else {
      Retry(now);
    }
  }
  Start(now);
}

void UsbLink::OnAnswer(const CodePacket& packet, Micros now) {
  if (!current_ || packet.param != current_->seq) return;  // late answer to an earlier packet
  Outgoing& out = *current_;
  const bool done = packet.type == CodePacketType::kNull;
  switch (out.stage) {
    case Stage::kRequesting:
      if (packet.type == CodePacketType::kMsgAck) {
        out.stage = Stage::kSending;
        out.seq = NextSeq();
        out.attempts = 0;
        Transmit(now);
      } else if (packet.type == CodePacketType::kMsgReject) {
        ++counters_.rejectsReceived;
        out.stage = Stage::kRejected;
        out.deadline = now + settings_.rejectDelay;
      }
      return;
    case Stage::kSending:
      if (done) {
        ++counters_.messagesSent;
        current_.reset();
        Start(now);
      } else if (packet.type == CodePacketType::kFail) {
        ++counters_.failsReceived;
        Retry(now);
      } else if (packet.type == CodePacketType::kMsgReject) {
        // Our grant ran out before the message arrived: ask again.
        ++counters_.rejectsReceived;
        out.stage = Stage::kRejected;
        out.deadline = now + settings_.rejectDelay;
      }
      return;
    case Stage::kAwaitingAck:
      if (!done) return;
      if (out.item.kind == ItemKind::kResync) {
        synchronised_ = true;
        lastSeqSent_ = 0;
      }
      current_.reset();
      Start(now);
      return;
    case Stage::kRejected:
      return;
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

void UsbLink::AbandonMessage() {
  ++counters_.brokenMessages;
  Answer(CodePacketType::kFail, messageSeq_);
}

void UsbLink::TakeByte(std::uint8_t byte, Micros now) {
  ++counters_.bytesIn;
  if (state_ != ParseState::kIdle && now - lastByteAt_ > settings_.interByteTimeout) {
    if (state_ == ParseState::kMessage) AbandonMessage();
    state_ = ParseState::kIdle;
    flagPending_ = false;
  }
  lastByteAt_ = now;
  if (state_ == ParseState::kIdle) {
    if (byte == kLinkFlag) BeginPacket();
    return;  // anything else between packets is line noise
  }
  if (flagPending_) {
    flagPending_ = false;
    if (byte != kLinkFlag) {
      // A lone flag: the packet in progress was cut short and a new one has begun.
      if (state_ == ParseState::kMessage) AbandonMessage();
      BeginPacket();
    }
    TakeUnstuffed(byte, now);
    return;
  }
  if (byte == kLinkFlag) {
    flagPending_ = true;
    return;
  }
  TakeUnstuffed(byte, now);
}

void UsbLink::TakeUnstuffed(std::uint8_t byte, Micros now) {
  packet_.push_back(byte);
  if (state_ == ParseState::kCodePacket) {
    if (packet_.size() < kCodePacketSize) return;
    state_ = ParseState::kIdle;
    if (LinkChecksum(std::span(packet_).first(3)) != packet_[3]) {
      ++counters_.checksumErrors;
      return;
    }
    CodePacket packet;
    packet.seq = static_cast<std::uint8_t>(packet_[1] >> kLinkSeqShift);
    packet.ack = (packet_[1] & kLinkAckBit) != 0;
    packet.type = static_cast<CodePacketType>(packet_[1] & kLinkTypeMask);
    packet.param = packet_[2];
    OnCodePacket(packet, now);
    return;
  }
  // Message: length, command, length bytes of body, checksum.
  if (packet_.size() < std::size_t{packet_[0]} + 3) return;
  state_ = ParseState::kIdle;
  OnMessageComplete();
}

void UsbLink::OnCodePacket(const CodePacket& packet, Micros now) {
  if (packet.ack) {
    if (IsAnswerType(packet.type)) OnAnswer(packet, now);
    return;
  }
  switch (packet.type) {
    case CodePacketType::kResync:
      ++counters_.resyncsReceived;
      resyncReceived_ = true;
      lastSeqTaken_.reset();
      lastSeqSent_ = 0;
      grantUntil_.reset();
      // A new session owes nothing of the old one: what we still had to send is dropped, so that
      // a late answer of the old session never reaches the new one.
      queue_.clear();
      current_.reset();
      Answer(CodePacketType::kNull, 0);
      return;
    case CodePacketType::kMsgReq:
    case CodePacketType::kNiCmdShort:
    case CodePacketType::kMsg:
      break;
    default:
      return;  // a bare CpNull or an answer without its ack bit: nothing to do
  }
  const bool duplicate = packet.seq != 0 && lastSeqTaken_ == packet.seq;
  if (packet.type == CodePacketType::kMsg) {
    state_ = ParseState::kMessage;
    packet_.clear();
    messageSeq_ = packet.seq;
    messageDuplicate_ = duplicate;
    messageGranted_ = grantUntil_ && now <= *grantUntil_;
    return;
  }
  if (duplicate) {
    ++counters_.duplicates;
    if (lastAnswer_) SendPacket(*lastAnswer_);
    return;
  }
  if (packet.seq != 0) lastSeqTaken_ = packet.seq;
  if (packet.type == CodePacketType::kNiCmdShort) {
    shortCommands_.push_back(packet.param);
    Answer(CodePacketType::kNull, packet.seq);
    return;
  }
  if (!bufferFree_ || bufferFree_()) {
    grantUntil_ = now + settings_.messageStartTimeout;
    Answer(CodePacketType::kMsgAck, packet.seq);
  } else {
    Answer(CodePacketType::kMsgReject, packet.seq);
  }
}

void UsbLink::OnMessageComplete() {
  if (messageDuplicate_) {
    ++counters_.duplicates;
    if (lastAnswer_) SendPacket(*lastAnswer_);
    return;
  }
  if (!messageGranted_) {
    Answer(CodePacketType::kMsgReject, messageSeq_);
    return;
  }
  const std::size_t length = packet_[0];
  if (LinkChecksum(std::span(packet_).first(length + 2)) != packet_[length + 2]) {
    ++counters_.checksumErrors;
    Answer(CodePacketType::kFail, messageSeq_);
    return;
  }
  if (failNext_ > 0) {
    --failNext_;
    Answer(CodePacketType::kFail, messageSeq_);
    return;
  }
  Bytes ldv;
  ldv.reserve(length + 2);
  ldv.push_back(packet_[1]);
  ldv.push_back(packet_[0]);
  ldv.insert(ldv.end(), packet_.begin() + 2, packet_.begin() + 2 + static_cast<long>(length));
  messages_.push_back(std::move(ldv));
  ++counters_.messagesReceived;
  if (messageSeq_ != 0) lastSeqTaken_ = messageSeq_;
  grantUntil_.reset();
  Answer(CodePacketType::kNull, messageSeq_);
}

}  // namespace ostrane::lon
