#include "lon/transaction_receiver.h"

#include <algorithm>

namespace ostrane::lon {
namespace {

bool Tracked(PduKind kind) {
  return kind == PduKind::kAckd || kind == PduKind::kUnackdRepeat || kind == PduKind::kRequest;
}

}  // namespace

TransactionReceiver::TransactionReceiver(const Clock& clock, ReceiverSettings settings)
    : clock_(clock), settings_(settings), records_(std::max<std::size_t>(settings.records, 1)) {}

ReceiveDecision TransactionReceiver::Admit(const Frame& frame) {
  if (!Tracked(frame.kind)) return {};
  const bool session = frame.kind == PduKind::kRequest;
  Record* record = Find(frame);
  if (record != nullptr && record->tid == frame.tid && record->session == session &&
      record->apdu == frame.apdu) {
    ++counters_.duplicates;
    if (!record->answer.empty()) ++counters_.answersResent;
    return {ReceiveVerdict::kDuplicate, record->answer};
  }
  if (record == nullptr) record = FreeRecord();
  if (record == nullptr) {
    ++counters_.recordsFull;
    return {ReceiveVerdict::kFull, {}};
  }
  record->inUse = true;
  record->priority = frame.priority;
  record->domain = frame.domain;
  record->address = frame.address;
  record->session = session;
  record->tid = frame.tid;
  record->apdu.assign(frame.apdu.begin(), frame.apdu.end());
  record->answer.clear();
  record->expires = clock_.Now() + LifeOf(frame);
  return {};
}

void TransactionReceiver::SaveAnswer(const Frame& message, std::span<const std::uint8_t> answer) {
  Record* record = Find(message);
  if (record == nullptr || record->tid != message.tid) return;
  record->answer.assign(answer.begin(), answer.end());
}

void TransactionReceiver::Clear() {
  for (Record& record : records_) record.inUse = false;
}

std::size_t TransactionReceiver::ActiveRecords() const {
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [&](const Record& r) { return Live(r); }));
}

TransactionReceiver::Record* TransactionReceiver::Find(const Frame& frame) {
  for (Record& record : records_) {
    if (Live(record) && record.priority == frame.priority && record.domain == frame.domain &&
        record.address == frame.address) {
      return &record;
    }
  }
  return nullptr;
}

TransactionReceiver::Record* TransactionReceiver::FreeRecord() {
  for (Record& record : records_) {
    if (!Live(record)) return &record;
  }
  return nullptr;
}

Micros TransactionReceiver::LifeOf(const Frame& frame) const {
  switch (frame.address.form) {
    case AddressForm::kNeuronId:
      return kNeuronIdReceiveTimer;
    case AddressForm::kGroup:
      return settings_.groupReceiveTimer;
    default:
      return settings_.nonGroupReceiveTimer;
  }
}

bool TransactionReceiver::Live(const Record& record) const {
  return record.inUse && clock_.Now() < record.expires;
}

}  // namespace ostrane::lon
