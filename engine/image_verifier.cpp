// Reading the image back (the verifyImage extension): one concern of cNetwork.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/c_network.h"
#include "engine/hex_text.h"

namespace ostrane {
namespace {

constexpr std::uint8_t kAbsolute = 0;
// What the engine's Read Memory takes in one request, and what it uses when the buffer sizes
// give nothing.
constexpr std::int32_t kLargestAnswer = 21;
constexpr std::int32_t kDefaultAnswer = 15;

std::int16_t ReadChunk(std::int32_t answerLimit) {
  if (answerLimit < 1) answerLimit = kDefaultAnswer;
  return static_cast<std::int16_t>(std::min(answerLimit, kLargestAnswer));
}

std::string AddressText(std::uint32_t address) {
  return event_text::kErrVerifyBegin + hex_text::Upper(address, 4) + event_text::kErrVerifyMiddle;
}

std::string VerifiedText(std::uint32_t address, std::int64_t verified, std::int64_t total) {
  return event_text::kVerifiedMemoryBegin + hex_text::Upper(address, 4) +
         event_text::kVerifiedMemoryMiddle + std::to_string(verified) +
         event_text::kVerifiedMemoryOf + std::to_string(total) + event_text::kVerifiedMemoryEnd;
}

std::int64_t TotalBytes(const std::vector<WrittenMemory::Range>& ranges) {
  std::int64_t total = 0;
  for (const WrittenMemory::Range& range : ranges) {
    total += static_cast<std::int64_t>(range.expected.size());
  }
  return total;
}

}  // namespace

OstraneResult cNetwork::VerifyImage() {
  RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_verifymemory,
                     event_text::kVerifyMemory);
  return CompareWithDevice(written_.ComparedRanges());
}

OstraneResult cNetwork::CompareWithDevice(const std::vector<WrittenMemory::Range>& ranges) {
  facts_.verifyStarted = true;
  const std::int16_t chunk = ReadChunk(facts_.answerLimit);
  std::array<std::uint8_t, kLargestAnswer> read{};
  const std::int64_t total = TotalBytes(ranges);
  for (const WrittenMemory::Range& range : ranges) {
    for (std::size_t done = 0; done < range.expected.size();) {
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(chunk), range.expected.size() - done);
      const auto address = static_cast<std::uint32_t>(range.address + done);
      if (ReadMemory(false, kAbsolute, static_cast<std::int32_t>(address),
                     static_cast<std::int16_t>(n), read, chunk, true)) {
        facts_.verifyAddress = static_cast<std::int32_t>(address);
        facts_.verifyExpected = range.expected[done];
        RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_verify,
                           AddressText(address) + event_text::kErrVerifyNotRead);
        return OstraneResult_errverifymemory;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t expected = range.expected[done + i];
        if (read[i] == expected) continue;
        facts_.verifiedBytes += static_cast<std::int64_t>(i);
        facts_.verifyAddress = static_cast<std::int32_t>(address + i);
        facts_.verifyExpected = expected;
        facts_.verifyRead = read[i];
        RaiseDownloadEvent(tDownloadTypeEven_error, tDownloadCodeEvent_err_verify,
                           AddressText(address + static_cast<std::uint32_t>(i)) +
                               event_text::kErrVerifyWritten + hex_text::Upper(expected, 2) +
                               event_text::kErrVerifyRead + hex_text::Upper(read[i], 2) +
                               event_text::kErrVerifyEnd);
        return OstraneResult_errverifymemory;
      }
      facts_.verifiedBytes += static_cast<std::int64_t>(n);
      done += n;
      // The read-back takes about as long as the image did: hosts show its progress.
      RaiseDownloadEvent(tDownloadTypeEvent_message, tDownloadCodeEvent_verifiedmemory,
                         VerifiedText(address, facts_.verifiedBytes, total));
    }
  }
  return OstraneResult_succeed;
}

}  // namespace ostrane
