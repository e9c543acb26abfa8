// The image compared with a device's memory without writing to it: whether a device that holds
// the image's program ID holds the image too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/c_network.h"
#include "engine/hex_text.h"
#include "files/nxe_check.h"
#include "files/nxe_reader.h"
#include "platform/text_file.h"

namespace ostrane {
namespace {

constexpr std::uint8_t kAbsolute = 0;

void RecordImageBytes(WrittenMemory& image, const NxeRecord& record) {
  std::array<std::uint8_t, 256> bytes{};
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(record.count), bytes.size());
  hex_text::ParseBytes(record.data,
                       std::span(bytes).first(std::min(record.data.size() / 2, bytes.size())));
  image.Record(kAbsolute, record.address, std::span(bytes).first(count), true);
}

// The image as a completed download leaves it: every record's bytes, a later record replacing
// an earlier one's, and a one-byte first line last, as the download writes it. The firmware
// patch ends as the file has it.
WrittenMemory ImageMemory(const std::string& nxeFile) {
  WrittenMemory image;
  image.Start(true);
  TextFile file(nxeFile, kNxeMostLineLength);
  std::optional<NxeRecord> held;
  for (long lineNumber = 1; !file.AtEnd(); ++lineNumber) {
    NxeRecord record;
    if (ParseNxeLine(file.ReadLine(), record) || record.count == 0) continue;
    if (lineNumber == 1 && record.count == 1) {
      held = record;
      continue;
    }
    RecordImageBytes(image, record);
  }
  if (held) RecordImageBytes(image, *held);
  return image;
}

// The ranges without the bytes of the configuration area.
std::vector<WrittenMemory::Range> OutsideConfiguration(std::vector<WrittenMemory::Range> ranges) {
  std::vector<WrittenMemory::Range> kept;
  for (WrittenMemory::Range& range : ranges) {
    WrittenMemory::Range part{range.address, {}};
    for (std::size_t i = 0; i < range.expected.size(); ++i) {
      const auto address = static_cast<std::uint32_t>(range.address + i);
      if (address >= WrittenMemory::kConfigBase && address < WrittenMemory::kConfigAreaEnd) {
        if (!part.expected.empty()) kept.push_back(std::move(part));
        part = {address + 1, {}};
        continue;
      }
      part.expected.push_back(range.expected[i]);
    }
    if (!part.expected.empty()) kept.push_back(std::move(part));
  }
  return kept;
}

}  // namespace

OstraneResult cNetwork::CompareImage() {
  InitDriverLibrary();
  inspectionErrorString_.clear();
  facts_.verifyStarted = false;
  facts_.verifiedBytes = 0;
  facts_.verifyAddress = facts_.verifyExpected = facts_.verifyRead = -1;
  if (NeuronId_.empty()) return OstraneResult_neuronIDnotset;
  if (nxeFile_.empty()) return OstraneResult_NXEfilenotset;
  return WithDriverSilently([&] {
    try {
      if (FirstBadNxeLine(nxeFile_) != 0) return OstraneResult_errnxeformat;
      const auto ranges = OutsideConfiguration(ImageMemory(nxeFile_).ComparedRanges());
      std::int32_t blockSize = kDefaultBlockSize;
      std::int32_t answerLimit = kDefaultBlockSize;
      bool failed = false;
      ReadBufferSizes(blockSize, answerLimit, false, failed);
      facts_.answerLimit = failed ? kDefaultBlockSize : answerLimit;
      return CompareWithDevice(ranges);
    } catch (const std::exception& fault) {
      inspectionErrorString_ = fault.what();
      return OstraneResult_genericdownloaderror;
    }
  });
}

}  // namespace ostrane
