// NeuronDevice: one simulated Neuron at the message level. A request is a message code and its
// data; the answer is a response code and its data, or nothing, as a Neuron answers the
// network-management and network-diagnostic requests a loader sends: Query Status, Clear Status,
// Query ID, Respond to Query, Update/Query Domain, Update Address, Update NV Config, Set Node Mode,
// Read/Write Memory and Checksum Recalculate. Its memory follows memory_map.h, its checksums
// checksums.h, its buffer limits buffer_limits.h; docs/device-definition.md describes the behaviour
// as a whole.
//
// Life cycle: construct from a DeviceDefinition (the device is then as after power-up: reset cause
// power-up, both checksums valid for the memory as defined), then call Handle once per request
// received, in arrival order. The layer that puts the device on a channel owns the transport: it
// decodes frames, detects duplicates, passes each new request's APDU here with the Framing it
// came in, and sends back what Handle returns (for an acknowledged rather than a request service
// it sends only the acknowledgement). It also applies the frame-level faults of faults().
//
// What the device checks, as a Neuron would, so that a faulty loader fails against it:
//  - a request larger than its input buffers allow is dropped without answer;
//  - every request's data length must be exact, indices within their tables, Write Memory only
//    inside one writable area (not the system image, not the Neuron ID or model bytes, not across
//    an area's end), Read Memory answers within the output buffers; otherwise the failure
//    response;
//  - a reset checks the stored checksums against memory: an application image changed without
//    recalculation leaves it applicationless (3), a configuration changed without recalculation
//    leaves a configured device unconfigured (2), both logging error 153;
//  - Set Node Mode may not take a device out of the applicationless state while its application
//    checksum does not match the image.
// Every request is answered in every state, hard off-line included, except a Query ID whose
// selector (or memory match) leaves the device out: that one gets no answer at all, as a Neuron
// gives it. Requests with codes outside the network-management and diagnostic ranges get no
// answer (there is no application). ServicePinMessage is what the device broadcasts when its
// service pin is pressed; the frame layer sends it.
//
// Single-threaded: one caller at a time. A value type: a copy is an independent device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "sim/buffer_limits.h"
#include "sim/device_definition.h"
#include "sim/device_memory.h"
#include "sim/fault_plan.h"
#include "sim/memory_map.h"
#include "sim/nm_codes.h"

namespace ostrane::sim {

struct Response {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  bool corruptCrc = false;  // the frame layer sends this answer with a damaged CRC

  bool operator==(const Response&) const = default;
};

// The thirteen statistics counters, in their mode-3 order.
enum class Statistic : std::uint8_t {
  kTransmissionErrors,
  kTransactionTimeouts,
  kReceiveTransactionFull,
  kLostMessages,
  kMissedMessages,
  kLayer2Received,
  kLayer3Received,
  kLayer3Transmitted,
  kRetries,
  kBacklogOverflows,
  kLateAcks,
  kCollisions,
  kEepromLock,
};

// The 15 bytes that follow response code 0x31.
struct StatusRecord {
  std::array<std::uint16_t, 5> statistics{};  // counters 0-4
  std::uint8_t resetCause = 0;
  std::uint8_t nodeState = 0;  // bits 2..0 of the state byte, plus 0x08 when soft off-line
  std::uint8_t firmware = 0;
  std::uint8_t errorLog = 0;
  std::uint8_t model = 0;

  std::array<std::uint8_t, 15> Encode() const;
};

struct AliasEntry {
  std::array<std::uint8_t, kNvEntrySize> config{};
  std::uint8_t primary = 0xFF;
  // The 2-byte primary a host sent after primary 0xFF; a Neuron's 4-byte entry cannot hold it,
  // so the device keeps it beside the table.
  std::optional<std::uint16_t> hostPrimary;

  bool operator==(const AliasEntry&) const = default;
};

enum class RequestOutcome : std::uint8_t {
  kAnswered,     // carried out, success response
  kRefused,      // failure response (invalid request or injected failure)
  kSilenced,     // fault plan: silent
  kOverflow,     // larger than the input buffers: dropped
  kNotHandled,   // not a network-management or diagnostic code: no answer
  kNotSelected,  // a Query ID that does not select the device: no answer
};

struct RequestRecord {
  std::uint64_t sequence = 0;  // 1 for the first request received
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  RequestOutcome outcome = RequestOutcome::kAnswered;
  std::optional<std::uint8_t> responseCode;
};

// What a device keeps from one run of a host to the next (a driver's state file): its memory
// and what it holds beside it. Statistics, the selection and the request log start afresh.
struct KeptState {
  std::vector<std::uint8_t> memory;  // kMemorySize bytes
  std::uint16_t configChecksum = 0;
  std::uint16_t applicationChecksum = 0;
  std::vector<std::optional<std::uint16_t>> hostPrimaries;  // one per alias entry
  std::uint8_t resetCause = 0;
  std::uint8_t errorLog = 0;
  bool softOffline = false;

  bool operator==(const KeptState&) const = default;
};

class NeuronDevice {
 public:
  // Keeps the most recent requests in log(); older records are forgotten.
  static constexpr std::size_t kLogCapacity = 4096;

  // Throws std::invalid_argument when CheckDefinition finds the definition unsound.
  explicit NeuronDevice(const DeviceDefinition& definition);

  std::optional<Response> Handle(std::uint8_t code, std::span<const std::uint8_t> data,
                                 const Framing& framing = {});

  // The data of the service-pin message: Neuron ID, then program ID.
  std::array<std::uint8_t, kNeuronIdSize + kProgramIdSize> ServicePinMessage() const;
  // Set by Respond to Query 1, cleared by Respond to Query 0 and by a reset.
  bool selected() const { return selected_; }

  // A reset as Set Node Mode 2 performs it, with the given cause.
  void Reset(std::uint8_t cause = kResetCauseSoftware);

  // Statistics are counted where they arise: Handle counts missed messages (network buffer
  // overflow) and lost messages (application buffer overflow); the frame layer counts the rest
  // (layer 2 and 3 traffic, transmission errors, receive transactions full) through Count.
  void Count(Statistic statistic);

  KeptState Kept() const;
  // Takes back what Kept gave; throws std::invalid_argument when its sizes do not fit this
  // device (a memory of another size, another alias capacity), leaving the device unchanged.
  void Restore(const KeptState& kept);

  // Accessors for the frame layer and for tests.
  const DeviceDefinition& definition() const { return definition_; }
  std::array<std::uint8_t, kNeuronIdSize> neuronId() const;
  std::array<std::uint8_t, kProgramIdSize> programId() const;
  const DeviceMemory& memory() const { return memory_; }
  const TableLayout& layout() const { return layout_; }
  BufferLimits buffers() const;

  std::uint8_t nodeState() const;  // bits 2..0 of read-only byte 21
  bool softOffline() const { return softOffline_; }
  std::uint8_t reportedNodeState() const;  // as Query Status reports it
  StatusRecord status() const;
  std::uint16_t statistic(Statistic statistic) const;
  bool configChecksumValid() const;
  bool applicationChecksumValid() const;
  // Configured, on-line, and its image intact: the state a finished download should leave.
  bool applicationRunning() const;
  std::uint64_t resetCount() const { return resets_; }

  std::size_t addressEntries() const;  // in use: read-only byte 22, within the table
  // Within the tables, read where the firmware keeps them (memory_map.h): bytes 41 and 42 from
  // firmware 16 on, bits 5-0 of bytes 10 and 36 before.
  std::size_t nvCount() const;
  std::size_t aliasCount() const;
  std::array<std::uint8_t, kAddressEntrySize> addressEntry(std::size_t index) const;
  std::array<std::uint8_t, kDomainEntrySize> domainEntry(std::size_t index) const;
  std::array<std::uint8_t, kNvEntrySize> nvConfig(std::size_t index) const;
  AliasEntry alias(std::size_t index) const;

  std::uint64_t requestsReceived() const { return requests_; }
  std::uint64_t requestCount(std::uint8_t code) const { return perCode_[code]; }
  const std::deque<RequestRecord>& log() const { return log_; }

  FaultInjector& faults() { return faults_; }
  const FaultInjector& faults() const { return faults_; }

 private:
  void Initialise();
  // The firmware keeps its NV and alias counts in the 6-bit fields of bytes 10 and 36.
  bool LegacyCounts() const;
  Response Dispatch(std::uint8_t code, std::span<const std::uint8_t> data, const Framing& framing);

  Response QueryStatus(std::span<const std::uint8_t> data);
  Response ClearStatus(std::span<const std::uint8_t> data);
  // Nothing when the request is sound but the device is not among those it asks for.
  std::optional<Response> QueryId(std::span<const std::uint8_t> data) const;
  Response RespondToQuery(std::span<const std::uint8_t> data);
  Response UpdateDomain(std::span<const std::uint8_t> data);
  Response QueryDomain(std::span<const std::uint8_t> data);
  Response UpdateAddress(std::span<const std::uint8_t> data);
  Response UpdateNvConfig(std::span<const std::uint8_t> data);
  Response SetNodeMode(std::span<const std::uint8_t> data);
  Response ReadMemory(std::span<const std::uint8_t> data, const Framing& framing);
  Response WriteMemory(std::span<const std::uint8_t> data);
  Response ChecksumRecalculate(std::span<const std::uint8_t> data);

  // Absolute address of a Read/Write Memory range, or nothing when the mode or range is invalid.
  std::optional<std::uint32_t> Resolve(std::uint8_t mode, std::uint32_t offset,
                                       std::size_t count) const;
  std::vector<std::uint8_t> EncodeStatistics() const;
  void SetNodeStateBits(std::uint8_t state);
  // The corrupt-write fault: inverts the target byte when [address, address + count) holds it.
  void CorruptStoredByte(std::uint32_t address, std::size_t count);
  void RecomputeConfigChecksum();
  void RecomputeBothChecksums();
  bool readWriteProtected() const;
  void Record(RequestRecord record);

  DeviceDefinition definition_;
  TableLayout layout_;
  DeviceMemory memory_;
  FaultInjector faults_;
  std::array<std::uint16_t, kStatisticsCount> statistics_{};
  std::vector<std::optional<std::uint16_t>> hostPrimaries_;
  std::uint16_t storedConfigChecksum_ = 0;
  std::uint16_t storedApplicationChecksum_ = 0;
  std::uint8_t resetCause_ = kResetCausePowerUp;
  std::uint8_t errorLog_ = kErrorNone;
  bool softOffline_ = false;
  bool selected_ = false;
  std::uint64_t resets_ = 0;
  std::uint64_t requests_ = 0;
  std::array<std::uint64_t, 256> perCode_{};
  std::deque<RequestRecord> log_;
};

}  // namespace ostrane::sim
