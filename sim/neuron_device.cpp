/*
 * Simulates a device's management and diagnostic side over a flat memory image. The constructor
 * checks the definition, lays out tables and writes the read-only structure, configuration and
 * tables into memory, then stores checksums of that image. Handle is the single entry point for a
 * request: it consults the fault plan, checks buffer limits and the code class, and lets Dispatch
 * route to a handler that validates its data, changes memory or state and returns a Success or
 * Failure. Table updates recompute the stored config checksum, and later resets compare live
 * memory against the stored sums. Each request is appended to a bounded log.
 */
#include "sim/neuron_device.h"

#include <algorithm>
#include <stdexcept>

#include "sim/checksums.h"

namespace ostrane::sim {

namespace {

// Error-log code for a message that fit the network buffer but not an application buffer.
constexpr std::uint8_t kErrorApplicationBufferTooSmall = 156;

// The configuration structure a device starts with: channel ID 0, no location, clock and
// transceiver bytes of a twisted-pair part, no priority slot, non-group receive timer code 7.
constexpr std::array<std::uint8_t, kConfigStructSize> kInitialConfig = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x2E, 0x01, 0x33, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70};

// Read-only bytes 7-12 of a device's present program: NV fixed table pointer 0xF5C0, byte 10
// "run when unconfigured", no self-documentation structure.
constexpr std::array<std::uint8_t, 6> kInitialReadOnly7to12 = {0x00, 0xF5, 0xC0, 0x40, 0xFF, 0xFF};

constexpr std::uint8_t kReceiveTransactionsCode = 0x0F;  // 16 receive records
constexpr std::uint8_t kUnusedNvSelectorHigh = 0x3F;
constexpr std::uint8_t kNoAddressIndex = 0x0F;
constexpr std::uint8_t kNoPrimary = 0xFF;
constexpr std::uint8_t kIndexEscape = 0xFF;
constexpr std::uint16_t kNoHostPrimary = 0xFFFF;
constexpr std::uint8_t kDomainUnused = 0xFF;

// Both helpers leave corruptCrc false; Handle overwrites it from the fault plan before returning.
Response Success(std::uint8_t code, std::vector<std::uint8_t> data = {}) {
  return Response{SuccessCode(code), std::move(data), false};
}

Response Failure(std::uint8_t code) {
  return Response{FailureCode(code), {}, false};
}

// High byte first, e.g. Word(0x12, 0x34) gives 0x1234.
std::uint32_t Word(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint32_t>(high) << 8 | low;
}

// Accepts an unused entry or a length of 0, 1, 3 or 6 in the low three bits; e.g. 0x0B has low
// bits 3 and passes, 0x02 fails.
bool ValidDomainLength(std::uint8_t lengthByte) {
  if (lengthByte == kDomainUnused) return true;
  const std::uint8_t length = lengthByte & 0x07;
  return length == 0 || length == 1 || length == 3 || length == 6;
}

}  // namespace

// Each statistic takes two bytes, high byte first, from index 0; the remaining fields sit at fixed
// indices 10 to 14.
std::array<std::uint8_t, 15> StatusRecord::Encode() const {
  std::array<std::uint8_t, 15> bytes{};
  for (std::size_t i = 0; i < statistics.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(statistics[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(statistics[i] & 0xFF);
  }
  bytes[10] = resetCause;
  bytes[11] = nodeState;
  bytes[12] = firmware;
  bytes[13] = errorLog;
  bytes[14] = model;
  return bytes;
}

NeuronDevice::NeuronDevice(const DeviceDefinition& definition)
    : definition_(definition), faults_(definition.faults) {
  // A rejected definition throws before any table layout or memory is set up.
  if (auto problem = CheckDefinition(definition_)) {
    throw std::invalid_argument("device definition: " + *problem);
  }
  layout_ = *TableLayout::For(definition_.addressTableSize, definition_.nvCapacity,
                              definition_.aliasCapacity);
  // One slot per alias entry; host primaries are kept outside memory and so are not covered by
  // either checksum.
  hostPrimaries_.assign(layout_.aliasCapacity, std::nullopt);
  Initialise();
  // Stored checksums start out matching the initial image, so a reset straight after construction
  // changes the state only if the state byte itself is invalid.
  RecomputeBothChecksums();
}

// Captures memory, both stored checksums, host primaries, reset cause, error log and the
// soft-offline flag; statistics, selection and the request counters are not included.
KeptState NeuronDevice::Kept() const {
  return {{memory_.all().begin(), memory_.all().end()},
          storedConfigChecksum_,
          storedApplicationChecksum_,
          hostPrimaries_,
          resetCause_,
          errorLog_,
          softOffline_};
}

// Sizes are checked before any field is assigned, so a mismatched state throws and leaves the
// device unchanged.
void NeuronDevice::Restore(const KeptState& kept) {
  if (kept.memory.size() != kMemorySize || kept.hostPrimaries.size() != hostPrimaries_.size()) {
    throw std::invalid_argument("kept state of another memory or alias table size");
  }
  memory_.Store(0, kept.memory);
  storedConfigChecksum_ = kept.configChecksum;
  storedApplicationChecksum_ = kept.applicationChecksum;
  hostPrimaries_ = kept.hostPrimaries;
  resetCause_ = kept.resetCause;
  errorLog_ = kept.errorLog;
  softOffline_ = kept.softOffline;
}

// Writes a fresh image: blank fills for code and EEPROM, definition values at fixed read-only
// offsets, then configuration defaults and blank domain, address, NV and alias tables.
void NeuronDevice::Initialise() {
  const DeviceDefinition& d = definition_;
  memory_.Fill(kSystemImageBegin, kApplicationCodeBegin, 0x00);
  memory_.Set(kSystemImageBegin, d.firmware);
  memory_.Fill(kApplicationCodeBegin, kRamBegin, 0xFF);
  memory_.Fill(kApplicationEepromBegin, kMemorySize, 0xFF);

  memory_.Store(kReadOnlyBase + kRoNeuronId, d.neuronId);
  memory_.Set(kReadOnlyBase + kRoModel, d.model);
  memory_.Store(kReadOnlyBase + kRoFirstWritable, kInitialReadOnly7to12);
  memory_.Store(kReadOnlyBase + kRoProgramId, d.programId);
  memory_.Set(kReadOnlyBase + kRoStateByte, d.state);
  // The address table size goes in the high nibble, which addressEntries reads back with >> 4;
  // e.g. 15 is stored as 0xF0.
  memory_.Set(kReadOnlyBase + kRoAddressCount, static_cast<std::uint8_t>(d.addressTableSize << 4));
  memory_.Set(kReadOnlyBase + kRoReceiveTransactions, kReceiveTransactionsCode);
  memory_.Store(kReadOnlyBase + kRoBufferCodes, d.bufferCodes);
  memory_.Set(kReadOnlyBase + kRoNvCount, d.nvCount);
  memory_.Set(kReadOnlyBase + kRoAliasCount, d.aliasCount);
  // Firmware up to kLastFirmwareWithLegacyCounts also keeps the NV count in the low bits of the
  // flags byte and the alias count in a separate byte; nvCount and aliasCount read those instead.
  if (LegacyCounts()) {
    const std::uint8_t flags = memory_.at(kReadOnlyBase + kRoFlags);
    memory_.Set(kReadOnlyBase + kRoFlags,
                static_cast<std::uint8_t>((flags & ~kLegacyCountMask) | d.nvCount));
    memory_.Set(kReadOnlyBase + kRoLegacyAliasCount, d.aliasCount);
  }
  memory_.Set(kReadOnlyBase + kRoSnvt2Pointer, 0xFF);
  memory_.Set(kReadOnlyBase + kRoSnvt2Pointer + 1, 0xFF);

  memory_.Fill(kConfigBase, kApplicationEepromBegin, 0xFF);
  memory_.Store(kConfigBase, kInitialConfig);
  for (std::size_t i = 0; i < kDomainEntries; ++i) {
    // An unused entry reads all 0xFF, its length byte included.
    memory_.Fill(static_cast<std::uint32_t>(layout_.domainTable + i * kDomainEntrySize),
                 static_cast<std::uint32_t>(layout_.domainTable + (i + 1) * kDomainEntrySize),
                 kDomainUnused);
  }
  if (d.domain) {
    // Entry layout: ID bytes from 0, subnet at 6, node at 7 with its top bit set, the ID size at
    // kDomainLengthOffset and 0xFF from 9 on; a short ID leaves the rest of bytes 0 to 5 zero.
    std::array<std::uint8_t, kDomainEntrySize> entry{};
    std::copy(d.domain->id.begin(), d.domain->id.end(), entry.begin());
    entry[6] = d.domain->subnet;
    entry[7] = static_cast<std::uint8_t>(0x80 | d.domain->node);
    entry[kDomainLengthOffset] = static_cast<std::uint8_t>(d.domain->id.size());
    std::fill(entry.begin() + 9, entry.end(), 0xFF);
    memory_.Store(layout_.domainTable, entry);
  }
  // The address table is zeroed over its whole span, up to where the NV table begins.
  memory_.Fill(layout_.addressTable, layout_.nvTable, 0x00);
  for (std::size_t i = 0; i < layout_.nvCapacity; ++i) {
    // Unused NV entries get a selector counting down by index, so entry 0 holds 3F FF and entry 2
    // holds 3F FD, plus no address index.
    const std::array<std::uint8_t, kNvEntrySize> entry = {
        kUnusedNvSelectorHigh, static_cast<std::uint8_t>(0xFF - i), kNoAddressIndex};
    memory_.Store(static_cast<std::uint32_t>(layout_.nvTable + i * kNvEntrySize), entry);
  }
  for (std::size_t i = 0; i < layout_.aliasCapacity; ++i) {
    // Unused aliases get a zero selector, no address index and no primary.
    const std::array<std::uint8_t, kAliasEntrySize> entry = {0x00, 0x00, kNoAddressIndex,
                                                             kNoPrimary};
    memory_.Store(static_cast<std::uint32_t>(layout_.aliasTable + i * kAliasEntrySize), entry);
  }
}

std::optional<Response> NeuronDevice::Handle(std::uint8_t code, std::span<const std::uint8_t> data,
                                             const Framing& framing) {
  // Counted, and later logged, before fault and size checks, so silenced and dropped requests show
  // in the totals too.
  ++requests_;
  ++perCode_[code];
  RequestRecord record{requests_, code, std::vector<std::uint8_t>(data.begin(), data.end()),
                       RequestOutcome::kAnswered, std::nullopt};

  // The fault plan is asked once for each request, even for one later dropped for size or code.
  const FaultVerdict verdict = faults_.Judge(code);
  if (verdict == FaultVerdict::kSilent) {
    record.outcome = RequestOutcome::kSilenced;
    Record(std::move(record));
    return std::nullopt;
  }

  // The APDU counts the code byte plus its data, e.g. a 4-byte read request is 5 bytes.
  const std::size_t apduLength = 1 + data.size();
  const BufferLimits limits = buffers();
  // A request too big for the network buffer is counted as missed. One that fits the network
  // buffer but not an application buffer is counted as lost and logged. Neither gets a reply.
  if (!limits.FitsNetworkInput(apduLength, framing)) {
    Count(Statistic::kMissedMessages);
    record.outcome = RequestOutcome::kOverflow;
    Record(std::move(record));
    return std::nullopt;
  }
  if (!limits.FitsApplicationInput(apduLength)) {
    Count(Statistic::kLostMessages);
    errorLog_ = kErrorApplicationBufferTooSmall;
    record.outcome = RequestOutcome::kOverflow;
    Record(std::move(record));
    return std::nullopt;
  }
  // Codes outside the diagnostic and management sets get no reply from this device.
  if (!IsDiagnosticCode(code) && !IsManagementCode(code)) {
    record.outcome = RequestOutcome::kNotHandled;
    Record(std::move(record));
    return std::nullopt;
  }

  // A QueryId that does not select this device stays silent, unless a forced failure is due, which
  // skips the test and answers with a failure instead.
  if (code == kQueryId && verdict != FaultVerdict::kFailure) {
    const std::optional<Response> answer = QueryId(data);
    if (!answer) {
      record.outcome = RequestOutcome::kNotSelected;
      Record(std::move(record));
      return std::nullopt;
    }
  }
  Response response =
      verdict == FaultVerdict::kFailure ? Failure(code) : Dispatch(code, data, framing);
  response.corruptCrc = faults_.corruptCrc();
  // Any code other than the success code counts as refused, forced failures included.
  record.outcome =
      response.code == SuccessCode(code) ? RequestOutcome::kAnswered : RequestOutcome::kRefused;
  record.responseCode = response.code;
  Record(std::move(record));
  return response;
}

Response NeuronDevice::Dispatch(std::uint8_t code, std::span<const std::uint8_t> data,
                                const Framing& framing) {
  switch (code) {
    case kQueryStatus:
      return QueryStatus(data);
    case kClearStatus:
      return ClearStatus(data);
    case kQueryId:
      return *QueryId(data);  // Handle has answered a device that is not selected
    case kRespondToQuery:
      return RespondToQuery(data);
    case kUpdateDomain:
      return UpdateDomain(data);
    case kQueryDomain:
      return QueryDomain(data);
    case kUpdateAddress:
      return UpdateAddress(data);
    case kUpdateNvConfig:
      return UpdateNvConfig(data);
    case kSetNodeMode:
      return SetNodeMode(data);
    case kReadMemory:
      return ReadMemory(data, framing);
    case kWriteMemory:
      return WriteMemory(data);
    case kChecksumRecalculate:
      return ChecksumRecalculate(data);
    default:
      return Failure(code);
  }
}

Response NeuronDevice::QueryStatus(std::span<const std::uint8_t> data) {
  // Takes no data; any extra bytes are refused.
  if (!data.empty()) return Failure(kQueryStatus);
  const auto bytes = status().Encode();
  return Success(kQueryStatus, {bytes.begin(), bytes.end()});
}

Response NeuronDevice::ClearStatus(std::span<const std::uint8_t> data) {
  if (!data.empty()) return Failure(kClearStatus);
  statistics_.fill(0);
  // Clearing also resets the reset cause and the error log, not only the counters.
  resetCause_ = kResetCauseCleared;
  errorLog_ = kErrorNone;
  return Success(kClearStatus);
}

std::optional<Response> NeuronDevice::QueryId(std::span<const std::uint8_t> data) const {
  // selector, or selector, mode, offset (2), count and count bytes to compare with memory
  constexpr std::size_t kMatchHeader = 5;
  // Accepted shapes are one selector byte, or exactly 5 + data[4] bytes; e.g. a 3-byte compare
  // makes a request of 8 bytes.
  if (data.empty() ||
      (data.size() != 1 && (data.size() < kMatchHeader || data.size() != kMatchHeader + data[4]))) {
    return Failure(kQueryId);
  }
  // An applicationless device counts as unconfigured for selection.
  const bool unconfigured =
      nodeState() == kStateUnconfigured || nodeState() == kStateApplicationless;
  bool chosen = false;
  switch (data[0]) {
    case kSelectUnconfigured:
      chosen = unconfigured;
      break;
    case kSelectSelected:
      chosen = selected_;
      break;
    case kSelectSelectedUnconfigured:
      chosen = selected_ && unconfigured;
      break;
    default:
      return Failure(kQueryId);
  }
  if (data.size() > 1) {
    // With a match clause the device is chosen only if the selector passes and the memory at
    // mode/offset equals the given bytes. A count of 0 compares nothing, and an address out of
    // range fails whatever the selector chose.
    const std::uint32_t offset = static_cast<std::uint32_t>(data[2] << 8 | data[3]);
    const auto address = Resolve(data[1], offset, data[4]);
    if (!address) return Failure(kQueryId);
    const auto held = memory_.View(*address, data[4]);
    chosen = chosen && std::equal(held.begin(), held.end(), data.begin() + kMatchHeader);
  }
  // Not chosen means no response; Handle turns this into silence.
  if (!chosen) return std::nullopt;
  const auto message = ServicePinMessage();
  return Success(kQueryId, std::vector<std::uint8_t>(message.begin(), message.end()));
}

Response NeuronDevice::RespondToQuery(std::span<const std::uint8_t> data) {
  // Only 0 or 1: 1 marks the device selected, 0 clears the selection.
  if (data.size() != 1 || data[0] > 1) return Failure(kRespondToQuery);
  selected_ = data[0] == 1;
  return Success(kRespondToQuery);
}

// Neuron ID followed by program ID, both read live from the read-only structure.
std::array<std::uint8_t, kNeuronIdSize + kProgramIdSize> NeuronDevice::ServicePinMessage() const {
  std::array<std::uint8_t, kNeuronIdSize + kProgramIdSize> message{};
  const auto id = neuronId();
  const auto program = programId();
  std::copy(id.begin(), id.end(), message.begin());
  std::copy(program.begin(), program.end(), message.begin() + kNeuronIdSize);
  return message;
}

Response NeuronDevice::UpdateDomain(std::span<const std::uint8_t> data) {
  // Needs an index byte plus one full entry, with the index below kDomainEntries.
  if (data.size() != 1 + kDomainEntrySize || data[0] >= kDomainEntries) {
    return Failure(kUpdateDomain);
  }
  const auto entry = data.subspan(1);
  // The length byte is checked before anything is stored, so a bad entry leaves the table
  // untouched.
  if (!ValidDomainLength(entry[kDomainLengthOffset])) return Failure(kUpdateDomain);
  memory_.Store(static_cast<std::uint32_t>(layout_.domainTable + data[0] * kDomainEntrySize),
                entry);
  RecomputeConfigChecksum();
  return Success(kUpdateDomain);
}

Response NeuronDevice::QueryDomain(std::span<const std::uint8_t> data) {
  if (data.size() != 1 || data[0] >= kDomainEntries) return Failure(kQueryDomain);
  const auto entry = domainEntry(data[0]);
  return Success(kQueryDomain, {entry.begin(), entry.end()});
}

Response NeuronDevice::UpdateAddress(std::span<const std::uint8_t> data) {
  // The index is checked against addressEntries, the smaller of the read-only count and the layout
  // size, so writes never go past the allocated table.
  if (data.size() != 1 + kAddressEntrySize || data[0] >= addressEntries()) {
    return Failure(kUpdateAddress);
  }
  memory_.Store(static_cast<std::uint32_t>(layout_.addressTable + data[0] * kAddressEntrySize),
                data.subspan(1));
  RecomputeConfigChecksum();
  return Success(kUpdateAddress);
}

Response NeuronDevice::UpdateNvConfig(std::span<const std::uint8_t> data) {
  if (data.empty()) return Failure(kUpdateNvConfig);
  // An index byte of 0xFF escapes to a two-byte index, high byte first; e.g. FF 01 02 gives 258.
  std::size_t index = data[0];
  std::span<const std::uint8_t> rest = data.subspan(1);
  if (data[0] == kIndexEscape) {
    if (data.size() < 3) return Failure(kUpdateNvConfig);
    index = Word(data[1], data[2]);
    rest = data.subspan(3);
  }
  const std::size_t nvs = nvCount();
  // Indexes below nvCount address the NV table, the next aliasCount indexes address the alias
  // table, and anything higher fails.
  if (index < nvs) {
    if (rest.size() != kNvEntrySize) return Failure(kUpdateNvConfig);
    memory_.Store(static_cast<std::uint32_t>(layout_.nvTable + index * kNvEntrySize), rest);
    RecomputeConfigChecksum();
    return Success(kUpdateNvConfig);
  }
  if (index >= nvs + aliasCount()) return Failure(kUpdateNvConfig);

  // An alias: the NV entry, then the primary NV index (0xFF: none, or a 2-byte host primary).
  const std::size_t aliasIndex = index - nvs;
  std::optional<std::uint16_t> hostPrimary;
  // Alias data is either the entry plus one primary byte that is 0xFF or a valid NV index, or the
  // entry plus 0xFF and a two-byte host primary that is 0xFFFF or a valid NV index.
  if (rest.size() == kNvEntrySize + 1) {
    const std::uint8_t primary = rest[kNvEntrySize];
    if (primary != kNoPrimary && primary >= nvs) return Failure(kUpdateNvConfig);
  } else if (rest.size() == kNvEntrySize + 3 && rest[kNvEntrySize] == kNoPrimary) {
    hostPrimary = static_cast<std::uint16_t>(Word(rest[kNvEntrySize + 1], rest[kNvEntrySize + 2]));
    if (*hostPrimary != kNoHostPrimary && *hostPrimary >= nvs) return Failure(kUpdateNvConfig);
  } else {
    return Failure(kUpdateNvConfig);
  }
  // Only kAliasEntrySize bytes go to memory. The host primary is kept in hostPrimaries_, and the
  // one-byte form clears it there.
  memory_.Store(static_cast<std::uint32_t>(layout_.aliasTable + aliasIndex * kAliasEntrySize),
                rest.first(kAliasEntrySize));
  hostPrimaries_[aliasIndex] = hostPrimary;
  RecomputeConfigChecksum();
  return Success(kUpdateNvConfig);
}

Response NeuronDevice::SetNodeMode(std::span<const std::uint8_t> data) {
  if (data.empty()) return Failure(kSetNodeMode);
  const std::uint8_t mode = data[0];
  if (mode == kModeChangeState) {
    // Change-state takes exactly one byte, which must be a valid state.
    if (data.size() != 2 || !IsValidNodeState(data[1])) return Failure(kSetNodeMode);
    const std::uint8_t target = data[1];
    // Leaving the applicationless state needs an intact image.
    if (nodeState() == kStateApplicationless && target != kStateApplicationless &&
        !applicationChecksumValid()) {
      return Failure(kSetNodeMode);
    }
    // Only the bits under kStateMask change, and the config checksum is recomputed so the stored
    // value matches what ConfigChecksum now reads.
    SetNodeStateBits(target);
    RecomputeConfigChecksum();
    return Success(kSetNodeMode);
  }
  // Every other mode takes no argument. Offline and online only toggle a flag kept outside memory,
  // so they leave the checksums alone.
  if (data.size() != 1) return Failure(kSetNodeMode);
  switch (mode) {
    case kModeOffline:
      softOffline_ = true;
      return Success(kSetNodeMode);
    case kModeOnline:
      softOffline_ = false;
      return Success(kSetNodeMode);
    case kModeReset:
      Reset(kResetCauseSoftware);
      return Success(kSetNodeMode);
    default:
      return Failure(kSetNodeMode);
  }
}

Response NeuronDevice::ReadMemory(std::span<const std::uint8_t> data, const Framing& framing) {
  if (data.size() != 4) return Failure(kReadMemory);
  const std::uint8_t mode = data[0];
  const std::uint32_t offset = Word(data[1], data[2]);
  const std::size_t count = data[3];
  // A count of 0 fails, and the reply of 1 + count bytes must fit the output buffer for this
  // framing.
  if (count == 0 || !buffers().FitsOutput(1 + count, framing)) return Failure(kReadMemory);
  if (mode == kAddressStatisticsRelative) {
    // Statistics mode reads the encoded counters rather than memory; offset + count must stay
    // within kStatisticsSize.
    if (offset + count > kStatisticsSize) return Failure(kReadMemory);
    const auto stats = EncodeStatistics();
    return Success(kReadMemory, {stats.begin() + offset, stats.begin() + offset + count});
  }
  const auto address = Resolve(mode, offset, count);
  if (!address) return Failure(kReadMemory);
  // A protected device shows only its read-only and configuration structures.
  if (readWriteProtected() &&
      (*address < kReadOnlyBase || *address + count > kApplicationEepromBegin)) {
    return Failure(kReadMemory);
  }
  const auto bytes = memory_.View(*address, count);
  return Success(kReadMemory, {bytes.begin(), bytes.end()});
}

Response NeuronDevice::WriteMemory(std::span<const std::uint8_t> data) {
  if (data.size() < 5) return Failure(kWriteMemory);
  const std::uint8_t mode = data[0];
  const std::uint32_t offset = Word(data[1], data[2]);
  const std::size_t count = data[3];
  const std::uint8_t form = data[4];
  // Data must be the five header bytes plus exactly count bytes, and the form byte may hold only
  // known bits.
  if (data.size() != 5 + count || (form & ~kFormKnownBits) != 0) return Failure(kWriteMemory);
  if (mode == kAddressStatisticsRelative) return Failure(kWriteMemory);
  const auto address = Resolve(mode, offset, count);
  // Besides fitting its area, the whole span must be accepted by DeviceMemory::Writable.
  if (!address || !DeviceMemory::Writable(*address, count)) return Failure(kWriteMemory);
  if (readWriteProtected() && AreaOf(*address).kind != MemoryAreaKind::kConfiguration) {
    return Failure(kWriteMemory);
  }
  // Store, then the planned corruption, then any checksum recompute, so a recomputed checksum
  // already includes the flipped byte.
  memory_.Store(*address, data.subspan(5));
  CorruptStoredByte(*address, count);
  if (form & (kFormBothChecksums | kFormDeltaChecksums)) {
    RecomputeBothChecksums();
  } else if (form & kFormConfigChecksum) {
    RecomputeConfigChecksum();
  }
  // The reset comes after the checksums, so Reset judges the new image against the just-stored
  // sums.
  if (form & kFormReset) Reset(kResetCauseSoftware);
  return Success(kWriteMemory);
}

Response NeuronDevice::ChecksumRecalculate(std::span<const std::uint8_t> data) {
  if (data.size() != 1) return Failure(kChecksumRecalculate);
  const std::uint8_t form = data[0];
  // Config-only recompute when the config bit is set without the both or delta bits; every other
  // form, 0 included, recomputes both.
  if ((form & kFormConfigChecksum) && !(form & (kFormBothChecksums | kFormDeltaChecksums))) {
    RecomputeConfigChecksum();
  } else {
    RecomputeBothChecksums();
  }
  return Success(kChecksumRecalculate);
}

// offset + count must fit within the chosen area; e.g. config-relative offset 10 with count 5
// needs a kConfigAreaSize of at least 15. Offsets are 16-bit and counts are at most 255, so the
// sum cannot overflow.
std::optional<std::uint32_t> NeuronDevice::Resolve(std::uint8_t mode, std::uint32_t offset,
                                                   std::size_t count) const {
  switch (mode) {
    case kAddressAbsolute:
      if (offset + count > kMemorySize) return std::nullopt;
      return offset;
    case kAddressReadOnlyRelative:
      if (offset + count > kReadOnlySize) return std::nullopt;
      return kReadOnlyBase + offset;
    case kAddressConfigRelative:
      if (offset + count > kConfigAreaSize) return std::nullopt;
      return kConfigBase + offset;
    default:
      return std::nullopt;
  }
}

// Flips every bit of the plan's target byte when it falls inside the span just written, e.g. 0x5A
// becomes 0xA5.
void NeuronDevice::CorruptStoredByte(std::uint32_t address, std::size_t count) {
  const auto& target = faults_.plan().corruptWrite;
  if (!target || *target < address || *target >= address + count) return;
  memory_.Set(*target, static_cast<std::uint8_t>(memory_.at(*target) ^ 0xFF));
}

void NeuronDevice::Reset(std::uint8_t cause) {
  // Clears memory from kRamBegin up to kReadOnlyBase and drops the soft-offline flag and
  // selection.
  memory_.Fill(kRamBegin, kReadOnlyBase, 0x00);
  softOffline_ = false;
  selected_ = false;
  const std::uint8_t state = nodeState();
  // A bad application checksum or an invalid state byte forces the applicationless state.
  // Otherwise a bad config checksum demotes only a configured or hard-offline device to
  // unconfigured. Both cases log a checksum error.
  if (!applicationChecksumValid() || !IsValidNodeState(state)) {
    SetNodeStateBits(kStateApplicationless);
    errorLog_ = kErrorChecksum;
  } else if (!configChecksumValid() && (state == kStateConfigured || state == kStateHardOffline)) {
    SetNodeStateBits(kStateUnconfigured);
    errorLog_ = kErrorChecksum;
  }
  resetCause_ = cause;
  ++resets_;
}

void NeuronDevice::Count(Statistic statistic) {
  std::uint16_t& counter = statistics_[static_cast<std::size_t>(statistic)];
  // Saturates at 0xFFFF instead of wrapping to 0.
  if (counter != 0xFFFF) ++counter;
}

std::array<std::uint8_t, kNeuronIdSize> NeuronDevice::neuronId() const {
  std::array<std::uint8_t, kNeuronIdSize> id{};
  const auto bytes = memory_.View(kReadOnlyBase + kRoNeuronId, kNeuronIdSize);
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

std::array<std::uint8_t, kProgramIdSize> NeuronDevice::programId() const {
  std::array<std::uint8_t, kProgramIdSize> id{};
  const auto bytes = memory_.View(kReadOnlyBase + kRoProgramId, kProgramIdSize);
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

// The buffer codes are read from memory on each call rather than cached.
BufferLimits NeuronDevice::buffers() const {
  return BufferLimits::FromCodes(memory_.at(kReadOnlyBase + kRoAppBuffers),
                                 memory_.at(kReadOnlyBase + kRoNetBuffers));
}

std::uint8_t NeuronDevice::nodeState() const {
  return memory_.at(kReadOnlyBase + kRoStateByte) & kStateMask;
}

std::uint8_t NeuronDevice::reportedNodeState() const {
  const std::uint8_t state = nodeState();
  // The soft-offline bit is added to any state except hard offline.
  if (softOffline_ && state != kStateHardOffline) {
    return static_cast<std::uint8_t>(state | kSoftOfflineBit);
  }
  return state;
}

StatusRecord NeuronDevice::status() const {
  StatusRecord record;
  std::copy_n(statistics_.begin(), record.statistics.size(), record.statistics.begin());
  record.resetCause = resetCause_;
  record.nodeState = reportedNodeState();
  record.firmware = memory_.at(kSystemImageBegin);
  record.errorLog = errorLog_;
  record.model = memory_.at(kReadOnlyBase + kRoModel);
  return record;
}

std::uint16_t NeuronDevice::statistic(Statistic statistic) const {
  return statistics_[static_cast<std::size_t>(statistic)];
}

bool NeuronDevice::configChecksumValid() const {
  return ConfigChecksum(memory_) == storedConfigChecksum_;
}

bool NeuronDevice::applicationChecksumValid() const {
  return ApplicationChecksum(memory_) == storedApplicationChecksum_;
}

bool NeuronDevice::applicationRunning() const {
  return nodeState() == kStateConfigured && !softOffline_ && applicationChecksumValid();
}

std::size_t NeuronDevice::addressEntries() const {
  // The count sits in the high nibble and is capped by the layout, e.g. 0x30 gives 3.
  return std::min<std::size_t>(memory_.at(kReadOnlyBase + kRoAddressCount) >> 4,
                               layout_.addressEntries);
}

bool NeuronDevice::LegacyCounts() const {
  return definition_.firmware <= kLastFirmwareWithLegacyCounts;
}

std::size_t NeuronDevice::nvCount() const {
  const std::uint8_t count = LegacyCounts()
                                 ? memory_.at(kReadOnlyBase + kRoFlags) & kLegacyCountMask
                                 : memory_.at(kReadOnlyBase + kRoNvCount);
  // Capped by the table capacity, so a larger count byte in memory never indexes past the NV
  // table.
  return std::min<std::size_t>(count, layout_.nvCapacity);
}

std::size_t NeuronDevice::aliasCount() const {
  const std::uint8_t count =
      LegacyCounts() ? memory_.at(kReadOnlyBase + kRoLegacyAliasCount) & kLegacyCountMask
                     : memory_.at(kReadOnlyBase + kRoAliasCount);
  return std::min<std::size_t>(count, layout_.aliasCapacity);
}

std::array<std::uint8_t, kAddressEntrySize> NeuronDevice::addressEntry(std::size_t index) const {
  // These accessors bound the index by the layout sizes, not by the counts held in memory.
  if (index >= layout_.addressEntries) throw std::out_of_range("address table index");
  std::array<std::uint8_t, kAddressEntrySize> entry{};
  const auto bytes =
      memory_.View(static_cast<std::uint32_t>(layout_.addressTable + index * kAddressEntrySize),
                   kAddressEntrySize);
  std::copy(bytes.begin(), bytes.end(), entry.begin());
  return entry;
}

std::array<std::uint8_t, kDomainEntrySize> NeuronDevice::domainEntry(std::size_t index) const {
  if (index >= kDomainEntries) throw std::out_of_range("domain table index");
  std::array<std::uint8_t, kDomainEntrySize> entry{};
  const auto bytes = memory_.View(
      static_cast<std::uint32_t>(layout_.domainTable + index * kDomainEntrySize), kDomainEntrySize);
  std::copy(bytes.begin(), bytes.end(), entry.begin());
  return entry;
}

std::array<std::uint8_t, kNvEntrySize> NeuronDevice::nvConfig(std::size_t index) const {
  if (index >= layout_.nvCapacity) throw std::out_of_range("NV config table index");
  std::array<std::uint8_t, kNvEntrySize> entry{};
  const auto bytes = memory_.View(
      static_cast<std::uint32_t>(layout_.nvTable + index * kNvEntrySize), kNvEntrySize);
  std::copy(bytes.begin(), bytes.end(), entry.begin());
  return entry;
}

AliasEntry NeuronDevice::alias(std::size_t index) const {
  if (index >= layout_.aliasCapacity) throw std::out_of_range("alias table index");
  const auto bytes = memory_.View(
      static_cast<std::uint32_t>(layout_.aliasTable + index * kAliasEntrySize), kAliasEntrySize);
  AliasEntry entry;
  std::copy_n(bytes.begin(), kNvEntrySize, entry.config.begin());
  entry.primary = bytes[kNvEntrySize];
  // The host primary comes from hostPrimaries_, since it is never stored in memory.
  entry.hostPrimary = hostPrimaries_[index];
  return entry;
}

// Same high-byte-first form as StatusRecord::Encode, but over every counter in statistics_.
std::vector<std::uint8_t> NeuronDevice::EncodeStatistics() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kStatisticsSize);
  for (std::uint16_t counter : statistics_) {
    bytes.push_back(static_cast<std::uint8_t>(counter >> 8));
    bytes.push_back(static_cast<std::uint8_t>(counter & 0xFF));
  }
  return bytes;
}

void NeuronDevice::SetNodeStateBits(std::uint8_t state) {
  const std::uint32_t address = kReadOnlyBase + kRoStateByte;
  // Keeps every bit of the state byte outside kStateMask.
  memory_.Set(address, static_cast<std::uint8_t>((memory_.at(address) & ~kStateMask) |
                                                 (state & kStateMask)));
}

void NeuronDevice::RecomputeConfigChecksum() {
  storedConfigChecksum_ = ConfigChecksum(memory_);
}

void NeuronDevice::RecomputeBothChecksums() {
  storedConfigChecksum_ = ConfigChecksum(memory_);
  storedApplicationChecksum_ = ApplicationChecksum(memory_);
}

bool NeuronDevice::readWriteProtected() const {
  return (memory_.at(kReadOnlyBase + kRoFlags) & kReadWriteProtectBit) != 0;
}

void NeuronDevice::Record(RequestRecord record) {
  // Once kLogCapacity records are held, the oldest is dropped before the new one is added.
  if (log_.size() == kLogCapacity) log_.pop_front();
  log_.push_back(std::move(record));
}

}  // namespace ostrane::sim
