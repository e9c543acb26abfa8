// The network-management and network-diagnostic requests the engine sends: each builds its
// request data, sends it through SendRequest and reports the outcome.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/c_network.h"
#include "engine/hex_text.h"

namespace ostrane {

namespace {

// Responses whose data the engine does not read still need somewhere to land.
using ScratchBuffer = std::array<std::uint8_t, 256>;

constexpr const char* kDefaultAuthKey = "A7C3A7C3A7C3";
constexpr std::size_t kIdBytes = 6;
constexpr std::size_t kIdDigits = 2 * kIdBytes;
constexpr std::int16_t kDefaultChunk = 15;
constexpr std::int16_t kLargestReadChunk = 21;  // what a Read Memory response can carry
constexpr std::int64_t kLargestAddress = 0xFFFF;
constexpr std::uint8_t kDomainUnused = 255;
constexpr std::uint8_t kChangeState = 3;
constexpr std::uint8_t kEscape = 255;  // marks a 16-bit index in an Update NV Config request

// Characters divided by two, a half going to the even neighbour: 1 -> 0, 3 -> 2, 5 -> 2.
std::uint8_t DomainLength(std::size_t characters) {
  const std::size_t whole = characters / 2;
  const bool half = characters % 2 != 0;
  return static_cast<std::uint8_t>(half && whole % 2 != 0 ? whole + 1 : whole);
}

bool FitsByte(std::int64_t value) {
  return value >= 0 && value <= 255;
}

// An index of an Update NV Config request: one byte below the escape, else the escape and the
// index high byte first.
void AppendIndex(std::vector<std::uint8_t>& request, std::int32_t index) {
  if (index < kEscape) {
    request.push_back(static_cast<std::uint8_t>(index));
    return;
  }
  request.push_back(kEscape);
  request.push_back(static_cast<std::uint8_t>(index / 256));
  request.push_back(static_cast<std::uint8_t>(index % 256));
}

}  // namespace

tDeviceState cNetwork::QueryStatus() {
  // lastStatus keeps the last answer the device gave: a refused or lost query must not
  // overwrite the node state and firmware version the download reads from it.
  std::array<std::uint8_t, 15> response{};
  if (SendRequest(false, nm::kQueryStatus, {}, response)) return tDeviceState_noresponse;
  lastStatus_ = response;
  return DecodeNodeState(lastStatus_[11]);
}

bool cNetwork::ClearStatus() {
  ScratchBuffer response{};
  return SendRequest(false, nm::kClearStatus, {}, response);
}

bool cNetwork::UpdateDomain(bool local, std::uint8_t domainIndex, std::string& domainId,
                            std::uint8_t subnet, std::uint8_t node, std::string& key) {
  // The caller's setting takes the default key even when the request is not sent, so that
  // it reads back the key the interface was meant to get.
  if (key.empty()) key = kDefaultAuthKey;

  std::array<std::uint8_t, 16> record{};
  record[0] = domainIndex;
  if (domainId.size() > kIdDigits ||
      !hex_text::ParseBytes(domainId, std::span(record).subspan(1, kIdBytes))) {
    return true;
  }
  record[7] = subnet;
  record[8] = static_cast<std::uint8_t>(node | 0x80);
  record[9] = DomainLength(domainId.size());
  // Characters after the twelfth are ignored; a shorter key cannot fill the six key bytes.
  if (key.size() < kIdDigits || !hex_text::ParseBytes(std::string_view(key).substr(0, kIdDigits),
                                                      std::span(record).subspan(10, kIdBytes))) {
    return true;
  }
  ScratchBuffer response{};
  return SendRequest(local, nm::kUpdateDomain, record, response);
}

bool cNetwork::QueryDomain(bool local, std::uint8_t domainIndex, std::string& domainId,
                           std::uint8_t& subnet, std::uint8_t& node, std::string& key,
                           bool& inUse) {
  const std::array<std::uint8_t, 1> request{domainIndex};
  std::array<std::uint8_t, 15> response{};
  if (SendRequest(local, nm::kQueryDomain, request, response)) return true;

  const std::uint8_t length = response[8];
  if (length == kDomainUnused) {
    domainId = "Unused";
    key.clear();
    subnet = 0;
    node = 0;
    inUse = false;
    return false;
  }
  if (length > kIdBytes) return true;
  const std::span<const std::uint8_t> bytes(response);
  domainId = hex_text::Bytes(bytes.first(length));
  key = hex_text::Bytes(bytes.subspan(9, kIdBytes));
  subnet = response[6];
  node = static_cast<std::uint8_t>(response[7] & 0x7F);
  inUse = true;
  return false;
}

bool cNetwork::SetNodeMode(bool local, bool changeOfState, std::int32_t value) {
  if (!FitsByte(value)) return true;
  const auto byte = static_cast<std::uint8_t>(value);
  const std::array<std::uint8_t, 2> changeRequest{kChangeState, byte};
  const std::array<std::uint8_t, 1> modeRequest{byte};
  ScratchBuffer response{};
  if (changeOfState) return SendRequest(local, nm::kSetNodeMode, changeRequest, response);
  return SendRequest(local, nm::kSetNodeMode, modeRequest, response);
}

bool cNetwork::ReadMemory(bool local, std::uint8_t addressMode, std::int32_t address,
                          std::int16_t count, std::span<std::uint8_t> destination,
                          std::int16_t chunkSize, bool wholeAnswers) {
  if (count <= 0) return false;
  const std::int16_t chunk = chunkSize == 0 ? kDefaultChunk : chunkSize;
  if (chunk < 1 || chunk > kLargestReadChunk) return true;
  if (destination.size() < static_cast<std::size_t>(count)) return true;

  std::size_t position = 0;
  std::int64_t at = address;
  std::int32_t left = count;
  while (left >= 1) {
    const std::int32_t n = std::min<std::int32_t>(chunk, left);
    if (at < 0 || at > kLargestAddress) return true;
    const std::array<std::uint8_t, 4> request{addressMode, static_cast<std::uint8_t>(at / 256),
                                              static_cast<std::uint8_t>(at % 256),
                                              static_cast<std::uint8_t>(n)};
    std::array<std::uint8_t, kLargestReadChunk> response{};
    if (SendRequest(local, nm::kReadMemory, request, response)) return true;
    if (wholeAnswers && lastResponseLength_ != n) return true;
    std::copy_n(response.begin(), n, destination.begin() + static_cast<std::ptrdiff_t>(position));
    position += static_cast<std::size_t>(n);
    at += n;
    left -= n;
  }
  return false;
}

std::uint8_t cNetwork::ReadModelNumber() {
  std::array<std::uint8_t, 1> model{};
  if (ReadMemory(false, 1, 6, 1, model, 15)) return 255;
  return model[0];
}

std::string cNetwork::ReadProgramId() {
  std::array<std::uint8_t, 8> programId{};
  if (ReadMemory(false, 1, 13, 8, programId, 0)) return {};
  return hex_text::Bytes(programId);
}

bool cNetwork::WriteMemory(std::uint8_t addressMode, std::uint8_t form, std::int32_t address,
                           std::int32_t count, std::span<const std::uint8_t> source,
                           std::int16_t chunkSize) {
  if (count <= 0) return false;
  if (chunkSize < 1) return true;

  std::size_t position = 0;
  std::int64_t at = address;
  std::int64_t left = count;
  std::vector<std::uint8_t> record;
  while (left >= 1) {
    const std::int64_t n = std::min<std::int64_t>(chunkSize, left);
    if (!FitsByte(n) || at < 0 || at > kLargestAddress) return true;
    const auto bytes = static_cast<std::size_t>(n);
    if (position + bytes > source.size()) return true;
    record.assign({addressMode, static_cast<std::uint8_t>(at / 256),
                   static_cast<std::uint8_t>(at % 256), static_cast<std::uint8_t>(n), form});
    const auto data = source.subspan(position, bytes);
    record.insert(record.end(), data.begin(), data.end());
    ScratchBuffer response{};
    if (SendRequest(false, nm::kWriteMemory, record, response)) {
      if (writingImage_)
        NoteFailedWrite(static_cast<std::int32_t>(at), static_cast<std::int32_t>(n));
      return true;
    }
    written_.Record(addressMode, static_cast<std::int32_t>(at), data, writingImage_);
    if (writingImage_) {
      facts_.imageBytesWritten += n;
      facts_.imageWriteEnd = static_cast<std::int32_t>(at + n);
    }
    position += bytes;
    at += n;
    left -= n;
  }
  return false;
}

void cNetwork::NoteFailedWrite(std::int32_t address, std::int32_t length) {
  facts_.failedWriteAddress = address;
  facts_.failedWriteLength = length;
  facts_.failedWriteStatus = lastRequestStatus_;
  facts_.failedWriteResponse = lastRequestStatus_ == kVkSuccess ? lastResponseCode_ : -1;
}

bool cNetwork::RecalculateChecksums() {
  const std::array<std::uint8_t, 1> request{1};
  ScratchBuffer response{};
  return SendRequest(false, nm::kChecksumRecalculate, request, response);
}

bool cNetwork::ClearAddressTable(std::int16_t count) {
  if (count <= 0) return false;
  if (count > 255) return true;
  written_.NoteAddressEntries(static_cast<std::size_t>(count));
  for (std::int16_t entry = 0; entry < count; ++entry) {
    const std::array<std::uint8_t, 6> request{static_cast<std::uint8_t>(entry), 0, 0, 0, 0, 0};
    ScratchBuffer response{};
    if (SendRequest(false, nm::kUpdateAddress, request, response)) return true;
    written_.RecordAddressEntry(static_cast<std::size_t>(entry),
                                std::span<const std::uint8_t>(request).subspan(1));
  }
  return false;
}

bool cNetwork::UpdateNvConfig(std::span<const std::uint8_t, 4> entry) {
  ScratchBuffer response{};
  return SendRequest(false, nm::kUpdateNvConfig, entry, response);
}

bool cNetwork::UpdateAlias(std::int32_t Index, bool Priority, std::uint8_t direction,
                           std::uint8_t SelectorHigh, std::uint8_t SelectorLow, bool turnaround,
                           std::uint8_t ServiceNV, bool auth, std::uint8_t Addrindex,
                           std::int16_t indexNV) {
  if (Index < 0 || Index > 0xFFFF || indexNV < -1) return true;
  // The fields are added as given (the caller keeps each within its bits); a sum past the
  // byte is refused rather than wrapped into a different entry.
  const std::int32_t entry0 = (Priority ? 0x80 : 0) + (direction != 0 ? 0x40 : 0) + SelectorHigh;
  const std::int32_t entry2 =
      (turnaround ? 0x80 : 0) + ServiceNV * 32 + (auth ? 0x10 : 0) + Addrindex;
  if (!FitsByte(entry0) || !FitsByte(entry2)) return true;

  std::vector<std::uint8_t> request;
  AppendIndex(request, Index);
  request.push_back(static_cast<std::uint8_t>(entry0));
  request.push_back(SelectorLow);
  request.push_back(static_cast<std::uint8_t>(entry2));
  if (indexNV == -1) {
    request.push_back(kEscape);
  } else {
    AppendIndex(request, indexNV);
  }
  ScratchBuffer response{};
  return SendRequest(false, nm::kUpdateNvConfig, request, response);
}

}  // namespace ostrane
