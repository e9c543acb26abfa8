// TransactionSender: the host's side of LonTalk transactions over a Channel.
//
// Request sends an SPDU request and waits for the SPDU response; SendAcknowledged sends a TPDU
// acknowledged message and waits for the ACK; SendUnacknowledged sends a plain APDU. Each
// attempt sends the same frame (same TID) and then reads the channel until the transmit timer
// runs out on channel.clock(); after 1 + retries attempts the transaction times out.
//
// Matching an answer: the right PDU kind (response / ACK), the transaction's TID, addressed in
// format 2a or 2b to our own subnet/node, in the domain of the request. For subnet/node
// destinations the answer must also come from that subnet/node; for Neuron-ID and other
// destinations any source is accepted, because an unconfigured device answers from 0/0.
// Frames that fail to decode are dropped; decoded frames that do not match (stale answers of
// an earlier TID, answers from elsewhere, unsolicited messages) are counted and handed to the
// unmatched-frame handler when one is set.
//
// TIDs: one counter per priority class; the first transaction uses TID 0, later ones advance
// and wrap 15 -> 1. A TID equal to the last one used to the same destination (same priority,
// domain and destination address) is bumped by one more, so that the receiver never takes a
// new transaction for a retry of the previous one.
//
// RequestEach runs several request transactions at once, one per destination, each with its own
// TID: no two outstanding transactions share a TID (an answer from a Neuron-ID addressed device
// names no device, only the TID), so at most 15 are outstanding. A TID whose transaction sent
// retries is not taken again until one transmit timer after its last frame, so that a late answer
// to a retry cannot be taken for another device's.
//
// Life cycle: construct over a channel (which must outlive the sender) with the host's own
// address; SetLocalAddress when the host's address changes. Single-threaded and synchronous:
// every call returns once its transactions have ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "lon/address.h"
#include "lon/channel.h"
#include "lon/domain.h"
#include "lon/frame.h"

namespace ostrane::lon {

// The host node's own address: the source of every frame it sends.
struct LocalAddress {
  Domain domain;
  SubnetNode subnetNode{1, 126};
};

struct TransactionOptions {
  std::uint8_t retries = 3;        // retries after the first attempt, 0..15 (larger: 15)
  std::uint8_t transmitTimer = 6;  // timer code 0..15 (larger: 15), see transaction_timers.h
  bool priority = false;
};

enum class TransactionStatus : std::uint8_t {
  kCompleted,  // the response or ACK arrived
  kTimedOut,   // every attempt ran out its transmit timer
};

struct TransactionResult {
  TransactionStatus status = TransactionStatus::kTimedOut;
  lon::Bytes apdu;            // the response APDU; empty for an ACK or a timeout
  std::uint8_t tid = 0;       // the TID the transaction used
  std::uint8_t attempts = 0;  // frames sent, 1..16
  SubnetNode responder;       // source of the answer when completed

  bool ok() const { return status == TransactionStatus::kCompleted; }
};

struct TransactionCounters {
  std::uint32_t transactions = 0;
  std::uint32_t retries = 0;          // attempts after the first
  std::uint32_t timeouts = 0;         // transactions that failed
  std::uint32_t ignoredFrames = 0;    // decoded frames that were not the awaited answer
  std::uint32_t corruptFrames = 0;    // frames that failed to decode (bad CRC, truncated...)
  std::uint32_t mostOutstanding = 0;  // the most transactions outstanding at once
};

class TransactionSender {
 public:
  using UnmatchedFrameHandler = std::function<void(const Frame&)>;
  // A transaction of RequestEach ended: its index among the destinations, and how.
  using DoneHandler = std::function<void(std::size_t, const TransactionResult&)>;

  TransactionSender(Channel& channel, LocalAddress local);

  void SetLocalAddress(const LocalAddress& local) { local_ = local; }
  const LocalAddress& localAddress() const { return local_; }
  // Receives the well-formed frames that arrive during a transaction but do not answer it. It
  // may queue them or send unacknowledged frames; it must not start a transaction.
  void SetUnmatchedFrameHandler(UnmatchedFrameHandler handler) { unmatched_ = std::move(handler); }

  // destination's source fields are ignored: the local address is the source.
  TransactionResult Request(const Address& destination, std::span<const std::uint8_t> apdu,
                            const TransactionOptions& options);
  TransactionResult SendAcknowledged(const Address& destination, std::span<const std::uint8_t> apdu,
                                     const TransactionOptions& options);
  // A request to many devices at once (broadcast or group). Every response to it that arrives
  // before `wait` of channel time has passed goes to onResponse; the request goes out again, with
  // the same TID, each time its transmit timer runs out, up to options.retries times while the
  // wait lasts. A device answers a repeated request with its saved response, so the same device
  // may be passed more than once. The wait always runs to its end: nobody knows how many answer.
  void RequestMany(const Address& destination, std::span<const std::uint8_t> apdu,
                   const TransactionOptions& options, Micros wait,
                   const std::function<void(const Frame&)>& onResponse);
  // Requests apdu of each destination, each in a transaction of its own (options), up to
  // mostOutstanding (1..15) at once, in the destinations' order. mayStart is asked before each
  // transaction starts: once it says no, none starts any more and the rest are left out.
  // Transactions under way end by their own timers; each one that started is passed, when it
  // ends, to onDone with its index among the destinations. Returns how many started.
  std::size_t RequestEach(std::span<const Address> destinations, std::span<const std::uint8_t> apdu,
                          const TransactionOptions& options, std::size_t mostOutstanding,
                          const std::function<bool()>& mayStart, const DoneHandler& onDone);
  // Sends once; no TID, no answer awaited.
  void SendUnacknowledged(const Address& destination, std::span<const std::uint8_t> apdu,
                          bool priority = false);

  const TransactionCounters& counters() const { return counters_; }
  // The first TIDs, one per priority class, from the low bits of seed (1 to 15 each).
  void StartTidsAt(std::uint32_t seed);

 private:
  struct LastTid {
    bool priority;
    Domain domain;
    Address destination;
    std::uint8_t tid;
    Micros usedAt;
  };

  struct Outstanding;
  static constexpr std::size_t kTidCount = 16;

  TransactionResult Run(PduKind kind, const Address& destination,
                        std::span<const std::uint8_t> apdu, const TransactionOptions& options);
  // The next TID to destination that is not busy; busy may leave none free (nullopt).
  std::optional<std::uint8_t> NextTid(bool priority, const Address& destination,
                                      const std::array<bool, kTidCount>& busy = {});
  // RequestEach's steps. TakeAnAnswer reads the channel until the first answer to an
  // outstanding transaction or the earliest transmit timer's end; RetryOrTimeOut sends the next
  // attempt of each transaction whose timer ran out, and ends those that have none left.
  std::array<bool, kTidCount> BusyTids(const std::vector<Outstanding>& outstanding,
                                       const std::array<Micros, kTidCount>& heldUntil) const;
  // Reads the channel until the first held TID is free again; false when none is held.
  bool WaitForAHeldTid(const std::array<Micros, kTidCount>& heldUntil);
  void TakeAnAnswer(std::vector<Outstanding>& outstanding, std::array<Micros, kTidCount>& heldUntil,
                    Micros timer, const DoneHandler& onDone);
  void RetryOrTimeOut(std::vector<Outstanding>& outstanding, const DoneHandler& onDone);
  // A frame that answers nothing awaited: counted, and handed to the unmatched-frame handler.
  void PassOn(const std::optional<Frame>& received);
  bool Answers(const Frame& sent, const Frame& received) const;

  Channel& channel_;
  LocalAddress local_;
  UnmatchedFrameHandler unmatched_;
  std::uint8_t nextTid_[2] = {0, 0};  // by priority class: [0] normal, [1] priority
  std::vector<LastTid> lastTids_;
  TransactionCounters counters_;
};

}  // namespace ostrane::lon
