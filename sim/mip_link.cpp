#include "sim/mip_link.h"

#include <utility>

namespace ostrane::sim {

using lon::CodePacketType;
using Step = lon::LinkMessageReader::Step;

MipLink::MipLink(MipLinkSettings settings) : settings_(settings) {}

lon::Bytes MipLink::TakeOutput() {
  counters_.bytesOut += output_.size();
  return std::exchange(output_, {});
}

std::optional<MipLink::Taken> MipLink::TakeMessage() {
  if (taken_.empty()) return {};
  Taken t = std::move(taken_.front());
  taken_.pop_front();
  return t;
}

void MipLink::SendMessage(std::span<const std::uint8_t> ldvFrame) {
  uplink_.push_back({true, lon::Bytes(ldvFrame.begin(), ldvFrame.end()), 0});
}

void MipLink::SendShortCommand(std::uint8_t command) {
  uplink_.push_back({false, {}, command});
}

std::optional<lon::Micros> MipLink::NextDeadline() const {
  std::optional<lon::Micros> next;
  const auto consider = [&](lon::Micros t) {
    if (!next || t < *next) next = t;
  };
  if (parse_ != Parse::kIdle) consider(lastByteAt_ + settings_.interByteTimeout);
  if (inFlight_) consider(inFlight_->deadline);
  if ((!inFlight_ && !uplink_.empty()) || ackOwed_) consider(lon::Micros{0});
  return next;
}

void MipLink::Send(CodePacketType type, std::uint8_t seq, std::uint8_t param) {
  const bool ack = ackOwed_ && type != CodePacketType::kFail && type != CodePacketType::kMsgReject;
  if (ack) ackOwed_ = false;
  const auto bytes = lon::CodePacket{seq, ack, type, param}.Encode();
  output_.insert(output_.end(), bytes.begin(), bytes.end());
}

void MipLink::Transmit(lon::Micros now) {
  InFlight& f = *inFlight_;
  ++f.attempts;
  f.deadline = now + settings_.ackTimeout;
  if (f.item.isMessage) {
    Send(CodePacketType::kMsg, f.seq, lon::kLinkMessagesPerCpMsg);
    const lon::Bytes message = lon::EncodeLinkMessage(f.item.frame);
    output_.insert(output_.end(), message.begin(), message.end());
  } else {
    Send(CodePacketType::kNiCmdShort, 0, f.item.command);
  }
}

void MipLink::StartUplink(lon::Micros now) {
  if (inFlight_ || uplink_.empty()) return;
  InFlight f{std::move(uplink_.front())};
  uplink_.pop_front();
  if (f.item.isMessage) {
    upSeq_ = static_cast<std::uint8_t>(upSeq_ % lon::kLinkMaxSeq + 1);
    f.seq = upSeq_;
  }
  inFlight_ = std::move(f);
  Transmit(now);
}

void MipLink::Poll(lon::Micros now) {
  if (parse_ != Parse::kIdle && now - lastByteAt_ > settings_.interByteTimeout) {
    if (parse_ == Parse::kMessage) MessageEnded(Step::kBroken);
    parse_ = Parse::kIdle;
  }
  if (inFlight_ && now >= inFlight_->deadline) {
    if (inFlight_->attempts >= settings_.maxAttempts) {
      inFlight_.reset();
    } else {
      ++counters_.uplinkRetries;
      Transmit(now);
    }
  }
  StartUplink(now);
  if (ackOwed_) Send(CodePacketType::kNull, 0, 0);
}

void MipLink::Receive(std::span<const std::uint8_t> bytes, lon::Micros now) {
  counters_.bytesIn += bytes.size();
  for (std::uint8_t b : bytes) Byte(b, now);
}

void MipLink::Byte(std::uint8_t byte, lon::Micros now) {
  if (parse_ != Parse::kIdle && now - lastByteAt_ > settings_.interByteTimeout) {
    if (parse_ == Parse::kMessage) MessageEnded(Step::kBroken);
    parse_ = Parse::kIdle;
  }
  lastByteAt_ = now;
  if (parse_ == Parse::kMessage) {
    const Step step = reader_.Take(byte);
    if (step == Step::kMore) return;
    parse_ = Parse::kIdle;
    MessageEnded(step);
    if (step != Step::kBroken) return;
    // The lone flag before this byte began a code packet.
    parse_ = Parse::kPacket;
    packet_.assign(1, lon::kLinkFlag);
  }
  if (parse_ == Parse::kIdle) {
    if (byte == lon::kLinkFlag) {
      parse_ = Parse::kPacket;
      packet_.assign(1, byte);
    }
    return;
  }
  packet_.push_back(byte);
  if (packet_.size() < lon::kCodePacketSize) return;
  parse_ = Parse::kIdle;
  if (const auto packet =
          lon::CodePacket::Decode(std::span(packet_).first<lon::kCodePacketSize>())) {
    Packet(*packet, now);
  } else {
    ++counters_.checksumErrors;  // a broken code packet gets no answer
  }
}

void MipLink::Packet(const lon::CodePacket& packet, lon::Micros now) {
  if (packet.ack && inFlight_) {  // the host took what we sent up
    if (inFlight_->item.isMessage) ++counters_.messagesSent;
    inFlight_.reset();
  }
  switch (packet.type) {
    case CodePacketType::kResync:
      ++counters_.resyncs;
      resynced_ = true;
      upSeq_ = 0;
      lastSeqTaken_.reset();
      grantUntil_.reset();
      uplink_.clear();
      inFlight_.reset();
      ackOwed_ = false;
      Send(CodePacketType::kNull, 0, 0);
      return;
    case CodePacketType::kMsgReq:
      if (!bufferFree_ || bufferFree_()) {
        grantUntil_ = now + settings_.messageStartTimeout;
        Send(CodePacketType::kMsgAck, 0, 0);
      } else {
        ++counters_.rejectsSent;
        Send(CodePacketType::kMsgReject, 0, 0);
      }
      return;
    case CodePacketType::kMsg:
      parse_ = Parse::kMessage;
      reader_ = {};
      messageSeq_ = packet.seq;
      messageGranted_ = grantUntil_ && now <= *grantUntil_;
      return;
    case CodePacketType::kNiCmdShort:
      if (shortSlot_) ++counters_.shortCommandsOverwritten;
      shortSlot_ = packet.param;
      ackOwed_ = true;
      return;
    default:
      return;  // CpNull (perhaps carrying an ack) and the interface's own types
  }
}

void MipLink::MessageEnded(Step step) {
  if (step != Step::kDone) {
    if (step == Step::kBadChecksum) {
      ++counters_.checksumErrors;
    } else {
      ++counters_.brokenMessages;
    }
    Send(CodePacketType::kFail, 0, 0);
    return;
  }
  // A repeat (the host missed our ack) needs no grant: it is acknowledged again and dropped.
  if (messageSeq_ != 0 && lastSeqTaken_ == messageSeq_) {
    ++counters_.duplicates;
    ackOwed_ = true;
    return;
  }
  if (!messageGranted_) {
    ++counters_.rejectsSent;
    Send(CodePacketType::kMsgReject, 0, 0);
    return;
  }
  Taken t{reader_.Frame(), reader_.lengthByte()};
  if (messageCheck_ && !messageCheck_(t)) {
    Send(CodePacketType::kFail, 0, 0);
    return;
  }
  grantUntil_.reset();
  if (messageSeq_ != 0) lastSeqTaken_ = messageSeq_;
  ++counters_.messagesTaken;
  taken_.push_back(std::move(t));
  ackOwed_ = true;
}

}  // namespace ostrane::sim
