#include "engine/written_memory.h"

#include <algorithm>

namespace ostrane {

namespace {

constexpr std::size_t kSpace = 0x10000;

}  // namespace

void WrittenMemory::Start(bool active) {
  value_.clear();
  flags_.clear();
  if (active) {
    value_.assign(kSpace, 0);
    flags_.assign(kSpace, 0);
  }
  addressEntries_ = 0;
  addressEntriesKnown_ = false;
}

void WrittenMemory::Record(std::uint8_t addressMode, std::int32_t address,
                           std::span<const std::uint8_t> bytes, bool image) {
  if (!active() || address < 0) return;
  std::int64_t at = address;
  if (addressMode == 1) {
    at += kReadOnlyBase;
  } else if (addressMode == 2) {
    at += kConfigBase;
  } else if (addressMode != 0) {
    return;
  }
  for (const std::uint8_t byte : bytes) {
    if (at >= static_cast<std::int64_t>(kSpace)) return;
    Store(static_cast<std::uint32_t>(at++), byte, image);
  }
}

void WrittenMemory::RecordAddressEntry(std::size_t index, std::span<const std::uint8_t> entry) {
  Record(0, static_cast<std::int32_t>(kAddressTable + index * kAddressEntrySize), entry, false);
}

void WrittenMemory::NoteAddressEntries(std::size_t entries) {
  addressEntries_ = entries;
  addressEntriesKnown_ = true;
}

void WrittenMemory::Store(std::uint32_t address, std::uint8_t value, bool image) {
  value_[address] = value;
  flags_[address] |= kWritten;
  if (image) flags_[address] |= kImage;
}

bool WrittenMemory::LeftOut(std::uint32_t address) const {
  if (address == kNodeStateAddress) return true;
  // Without the number of address entries the NV table could start anywhere after the domains.
  const std::uint32_t tables =
      addressEntriesKnown_
          ? kAddressTable + static_cast<std::uint32_t>(addressEntries_ * kAddressEntrySize)
          : kAddressTable;
  return address >= tables && address < kConfigAreaEnd;
}

std::vector<WrittenMemory::Range> WrittenMemory::ComparedRanges() const {
  std::vector<Range> ranges;
  bool open = false;
  for (std::uint32_t address = 0; address < flags_.size(); ++address) {
    if ((flags_[address] & kImage) == 0 || LeftOut(address)) {
      open = false;
      continue;
    }
    if (!open) ranges.push_back(Range{address, {}});
    ranges.back().expected.push_back(value_[address]);
    open = true;
  }
  return ranges;
}

}  // namespace ostrane
