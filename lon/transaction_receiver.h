// TransactionReceiver: a device's receive records, which tell a retry from a new transaction.
//
// A receive record is kept per sender: priority, domain and the frame's address (source
// subnet/node, address form and destination). It remembers the TID, the layer (transport or
// session), the APDU and the answer the device gave. A frame is a duplicate when its record
// holds the same TID, layer and APDU; anything else starts a new transaction in that record.
// A record lives for the receive timer from the frame that opened it: the Neuron-ID timer
// (8192 ms) for Neuron-ID addressed frames, the group timer for group frames, the non-group
// timer for the rest.
//
// Calling order for each acknowledged message, unacknowledged-repeat message or request:
//   Admit(frame)
//     kNew        deliver it; then SaveAnswer(frame, encoded response or ACK) once it is sent
//                 (a request with no answer, e.g. a null response, saves nothing)
//     kDuplicate  do not deliver; send `answer` again when it is not empty
//     kFull       every record is in use: drop the frame (the sender will retry)
//   Other kinds (responses, ACKs, plain APDUs, reminders, AuthPDUs) are not tracked and always
//   come back kNew.
// The span `answer` stays valid until the next non-const call.
//
// Life cycle: construct over a clock (which must outlive the receiver); Clear on a device reset.
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lon/channel.h"
#include "lon/clock.h"
#include "lon/frame.h"
#include "lon/transaction_timers.h"

namespace ostrane::lon {

enum class ReceiveVerdict : std::uint8_t { kNew, kDuplicate, kFull };

struct ReceiveDecision {
  ReceiveVerdict verdict = ReceiveVerdict::kNew;
  std::span<const std::uint8_t> answer;  // kDuplicate: the saved answer frame, if any
};

struct ReceiverSettings {
  std::size_t records = 16;  // a Neuron has 1..16 receive records
  Micros nonGroupReceiveTimer = ReceiveTimer(12);
  Micros groupReceiveTimer = ReceiveTimer(12);
};

struct ReceiverCounters {
  std::uint32_t duplicates = 0;
  std::uint32_t answersResent = 0;
  std::uint32_t recordsFull = 0;  // frames dropped for want of a free record
};

class TransactionReceiver {
 public:
  TransactionReceiver(const Clock& clock, ReceiverSettings settings = {});

  ReceiveDecision Admit(const Frame& frame);
  // Keeps the encoded answer frame to message, for its duplicates.
  void SaveAnswer(const Frame& message, std::span<const std::uint8_t> answerFrame);

  void SetNonGroupReceiveTimer(Micros timer) { settings_.nonGroupReceiveTimer = timer; }
  void SetGroupReceiveTimer(Micros timer) { settings_.groupReceiveTimer = timer; }
  // Forgets every record.
  void Clear();

  std::size_t ActiveRecords() const;
  const ReceiverCounters& counters() const { return counters_; }

 private:
  struct Record {
    bool inUse = false;
    bool priority = false;
    Domain domain;
    Address address;
    bool session = false;  // layer: session (request) or transport
    std::uint8_t tid = 0;
    lon::Bytes apdu;
    lon::Bytes answer;
    Micros expires{0};
  };

  Record* Find(const Frame& frame);
  Record* FreeRecord();
  Micros LifeOf(const Frame& frame) const;
  bool Live(const Record& record) const;

  const Clock& clock_;
  ReceiverSettings settings_;
  std::vector<Record> records_;
  ReceiverCounters counters_;
};

}  // namespace ostrane::lon
