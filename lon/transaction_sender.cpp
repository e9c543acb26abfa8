#include "lon/transaction_sender.h"

#include <algorithm>
#include <optional>

#include "lon/frame_builders.h"
#include "lon/transaction_timers.h"

namespace ostrane::lon {
namespace {

constexpr std::uint8_t kMaxRetries = 15;

// After TID 15 comes 1: TID 0 marks the first transaction after start-up.
std::uint8_t Advance(std::uint8_t tid) {
  return tid >= 15 ? 1 : static_cast<std::uint8_t>(tid + 1);
}

}  // namespace

TransactionSender::TransactionSender(Channel& channel, LocalAddress local)
    : channel_(channel), local_(local) {}

TransactionResult TransactionSender::Request(const Address& destination,
                                             std::span<const std::uint8_t> apdu,
                                             const TransactionOptions& options) {
  return Run(PduKind::kRequest, destination, apdu, options);
}

TransactionResult TransactionSender::SendAcknowledged(const Address& destination,
                                                      std::span<const std::uint8_t> apdu,
                                                      const TransactionOptions& options) {
  return Run(PduKind::kAckd, destination, apdu, options);
}

void TransactionSender::SendUnacknowledged(const Address& destination,
                                           std::span<const std::uint8_t> apdu, bool priority) {
  Address address = destination;
  address.source = local_.subnetNode;
  channel_.Send(MakeUnackdFrame(address, local_.domain, apdu, priority).Encode());
}

TransactionResult TransactionSender::Run(PduKind kind, const Address& destination,
                                         std::span<const std::uint8_t> apdu,
                                         const TransactionOptions& options) {
  Address address = destination;
  address.source = local_.subnetNode;
  const std::uint8_t tid = *NextTid(options.priority, address);
  const Frame frame = kind == PduKind::kRequest
                          ? MakeRequestFrame(address, local_.domain, tid, apdu, options.priority)
                          : MakeAckdFrame(address, local_.domain, tid, apdu, options.priority);
  // Local, not a member: the unmatched-frame handler may send frames of its own meanwhile.
  const lon::Bytes bytes = frame.Encode();

  const Micros timer = TransmitTimer(options.transmitTimer);
  const int attempts = 1 + std::min(options.retries, kMaxRetries);
  ++counters_.transactions;
  TransactionResult result;
  result.tid = tid;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) ++counters_.retries;
    channel_.Send(bytes);
    ++result.attempts;
    const Micros deadline = channel_.clock().Now() + timer;
    // Nothing more is asked for once the timer has run out: frames that keep coming (a flood of
    // other traffic) must not hold the attempt past it.
    std::optional<Bytes> incoming;
    while (channel_.clock().Now() < deadline && (incoming = channel_.Receive(deadline))) {
      auto received = Frame::Decode(*incoming);
      if (!received) {
        ++counters_.corruptFrames;
        continue;
      }
      if (Answers(frame, *received)) {
        result.status = TransactionStatus::kCompleted;
        result.apdu = std::move(received->apdu);
        result.responder = received->address.source;
        return result;
      }
      ++counters_.ignoredFrames;
      if (unmatched_) unmatched_(*received);
    }
  }
  ++counters_.timeouts;
  return result;
}

void TransactionSender::RequestMany(const Address& destination, std::span<const std::uint8_t> apdu,
                                    const TransactionOptions& options, Micros wait,
                                    const std::function<void(const Frame&)>& onResponse) {
  Address address = destination;
  address.source = local_.subnetNode;
  const std::uint8_t tid = *NextTid(options.priority, address);
  const Frame frame = MakeRequestFrame(address, local_.domain, tid, apdu, options.priority);
  const lon::Bytes bytes = frame.Encode();
  const Micros timer = TransmitTimer(options.transmitTimer);
  const Micros end = channel_.clock().Now() + wait;
  int copiesLeft = 1 + std::min(options.retries, kMaxRetries);
  Micros nextCopy = channel_.clock().Now();
  ++counters_.transactions;
  while (channel_.clock().Now() < end) {
    if (copiesLeft > 0 && channel_.clock().Now() >= nextCopy) {
      channel_.Send(bytes);
      --copiesLeft;
      nextCopy = channel_.clock().Now() + timer;
    }
    const Micros deadline = copiesLeft > 0 ? std::min(end, nextCopy) : end;
    std::optional<Bytes> incoming;
    while (channel_.clock().Now() < deadline && (incoming = channel_.Receive(deadline))) {
      auto received = Frame::Decode(*incoming);
      if (!received) {
        ++counters_.corruptFrames;
      } else if (Answers(frame, *received)) {
        onResponse(*received);
      } else {
        ++counters_.ignoredFrames;
        if (unmatched_) unmatched_(*received);
      }
    }
  }
}

struct TransactionSender::Outstanding {
  std::size_t index;
  Frame frame;
  Bytes bytes;
  Micros deadline;
  Micros lastSentAt;
  int attemptsLeft;
  TransactionResult result;
};

std::size_t TransactionSender::RequestEach(std::span<const Address> destinations,
                                           std::span<const std::uint8_t> apdu,
                                           const TransactionOptions& options,
                                           std::size_t mostOutstanding,
                                           const std::function<bool()>& mayStart,
                                           const DoneHandler& onDone) {
  const Micros timer = TransmitTimer(options.transmitTimer);
  const int attempts = 1 + std::min(options.retries, kMaxRetries);
  const std::size_t most = std::clamp<std::size_t>(mostOutstanding, 1, kTidCount - 1);
  std::array<Micros, kTidCount> heldUntil{};
  std::vector<Outstanding> outstanding;
  std::size_t started = 0;
  bool stopped = false;
  while (true) {
    while (!stopped && started < destinations.size() && outstanding.size() < most) {
      if (!mayStart()) {
        stopped = true;
        break;
      }
      Address address = destinations[started];
      address.source = local_.subnetNode;
      const auto tid = NextTid(options.priority, address, BusyTids(outstanding, heldUntil));
      if (!tid) break;
      Outstanding o{started++,
                    MakeRequestFrame(address, local_.domain, *tid, apdu, options.priority),
                    {},
                    channel_.clock().Now() + timer,
                    channel_.clock().Now(),
                    attempts - 1,
                    {}};
      o.bytes = o.frame.Encode();
      o.result.tid = *tid;
      o.result.attempts = 1;
      ++counters_.transactions;
      channel_.Send(o.bytes);
      outstanding.push_back(std::move(o));
      counters_.mostOutstanding =
          std::max(counters_.mostOutstanding, static_cast<std::uint32_t>(outstanding.size()));
    }
    if (!outstanding.empty()) {
      TakeAnAnswer(outstanding, heldUntil, timer, onDone);
      RetryOrTimeOut(outstanding, onDone);
    } else if (stopped || started == destinations.size() || !WaitForAHeldTid(heldUntil)) {
      return started;
    }
  }
}

std::array<bool, TransactionSender::kTidCount> TransactionSender::BusyTids(
    const std::vector<Outstanding>& outstanding,
    const std::array<Micros, kTidCount>& heldUntil) const {
  const Micros now = channel_.clock().Now();
  std::array<bool, kTidCount> busy{};
  for (std::size_t tid = 0; tid < kTidCount; ++tid) busy[tid] = heldUntil[tid] > now;
  for (const Outstanding& o : outstanding) busy[o.frame.tid] = true;
  return busy;
}

bool TransactionSender::WaitForAHeldTid(const std::array<Micros, kTidCount>& heldUntil) {
  const Micros now = channel_.clock().Now();
  Micros until = Micros::max();
  for (const Micros held : heldUntil) {
    if (held > now) until = std::min(until, held);
  }
  if (until == Micros::max()) return false;
  while (channel_.clock().Now() < until) {
    if (auto incoming = channel_.Receive(until)) PassOn(Frame::Decode(*incoming));
  }
  return true;
}

void TransactionSender::TakeAnAnswer(std::vector<Outstanding>& outstanding,
                                     std::array<Micros, kTidCount>& heldUntil, Micros timer,
                                     const DoneHandler& onDone) {
  Micros deadline = outstanding.front().deadline;
  for (const Outstanding& o : outstanding) deadline = std::min(deadline, o.deadline);
  std::optional<Bytes> incoming;
  while (channel_.clock().Now() < deadline && (incoming = channel_.Receive(deadline))) {
    auto received = Frame::Decode(*incoming);
    const auto answered =
        !received ? outstanding.end()
                  : std::find_if(outstanding.begin(), outstanding.end(),
                                 [&](const Outstanding& o) { return Answers(o.frame, *received); });
    if (answered == outstanding.end()) {
      PassOn(received);
      continue;
    }
    TransactionResult result = std::move(answered->result);
    result.status = TransactionStatus::kCompleted;
    result.apdu = std::move(received->apdu);
    result.responder = received->address.source;
    // An answer to an earlier attempt may still be on its way: its TID waits.
    if (result.attempts > 1) heldUntil[result.tid] = answered->lastSentAt + timer;
    const std::size_t index = answered->index;
    outstanding.erase(answered);
    onDone(index, result);
    return;  // a place is free: the next transaction starts before any more waiting
  }
}

void TransactionSender::PassOn(const std::optional<Frame>& received) {
  if (!received) {
    ++counters_.corruptFrames;
    return;
  }
  ++counters_.ignoredFrames;
  if (unmatched_) unmatched_(*received);
}

void TransactionSender::RetryOrTimeOut(std::vector<Outstanding>& outstanding,
                                       const DoneHandler& onDone) {
  const Micros now = channel_.clock().Now();
  for (auto o = outstanding.begin(); o != outstanding.end();) {
    if (o->deadline > now) {
      ++o;
    } else if (o->attemptsLeft > 0) {
      --o->attemptsLeft;
      ++o->result.attempts;
      ++counters_.retries;
      channel_.Send(o->bytes);
      const Micros timer = o->deadline - o->lastSentAt;
      o->lastSentAt = now;
      o->deadline = now + timer;
      ++o;
    } else {
      ++counters_.timeouts;
      const std::size_t index = o->index;
      TransactionResult result = std::move(o->result);
      o = outstanding.erase(o);
      onDone(index, result);
    }
  }
}

void TransactionSender::StartTidsAt(std::uint32_t seed) {
  nextTid_[0] = static_cast<std::uint8_t>(1 + (seed & 0xFFFF) % 15);
  nextTid_[1] = static_cast<std::uint8_t>(1 + (seed >> 16) % 15);
}

std::optional<std::uint8_t> TransactionSender::NextTid(bool priority, const Address& destination,
                                                       const std::array<bool, kTidCount>& busy) {
  const Micros now = channel_.clock().Now();
  // A receiver forgets a transaction after its receive timer, at most code 15; past that the
  // last TID to a destination no longer matters.
  std::erase_if(lastTids_,
                [&](const LastTid& last) { return now - last.usedAt > ReceiveTimer(15); });

  std::uint8_t& next = nextTid_[priority ? 1 : 0];
  auto last = std::find_if(lastTids_.begin(), lastTids_.end(), [&](const LastTid& l) {
    return l.priority == priority && l.domain == local_.domain && l.destination == destination;
  });
  std::uint8_t tid = next;
  std::size_t tried = 0;
  while (busy[tid] || (last != lastTids_.end() && last->tid == tid)) {
    if (++tried == kTidCount) return std::nullopt;
    tid = Advance(tid);
  }
  next = Advance(tid);
  if (last != lastTids_.end()) {
    last->tid = tid;
    last->usedAt = now;
  } else {
    lastTids_.push_back({priority, local_.domain, destination, tid, now});
  }
  return tid;
}

bool TransactionSender::Answers(const Frame& sent, const Frame& received) const {
  const PduKind expected = sent.kind == PduKind::kRequest ? PduKind::kResponse : PduKind::kAck;
  if (received.kind != expected || received.tid != sent.tid) return false;
  const Address& to = received.address;
  if (to.form != AddressForm::kSubnetNode && to.form != AddressForm::kGroupAck) return false;
  if (to.destination != sent.address.source || received.domain != sent.domain) return false;
  // A device at a known subnet/node must answer from it; a Neuron-ID addressed device may
  // answer from 0/0 while unconfigured, so its source says nothing.
  if (sent.address.form == AddressForm::kSubnetNode && to.source != sent.address.destination) {
    return false;
  }
  return true;
}

}  // namespace ostrane::lon
