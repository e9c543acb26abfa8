#include "sim/checksums.h"

#include <array>

namespace ostrane::sim {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

struct Range {
  std::uint32_t begin;
  std::uint32_t end;
};

constexpr Range kConfigRanges[] = {{kConfigBase, kApplicationEepromBegin}};

constexpr Range kApplicationRanges[] = {
    {kReadOnlyBase + kRoFirstWritable, kReadOnlyBase + kRoStateByte},
    {kReadOnlyBase + kRoStateByte + 1, kReadOnlyBase + kReadOnlySize},
    {kApplicationCodeBegin, kRamBegin},
    {kApplicationEepromBegin, kMemorySize},
};

template <std::size_t N>
std::uint16_t Sum(const DeviceMemory& memory, const Range (&ranges)[N]) {
  ChecksumAccumulator sum;
  for (const Range& range : ranges) sum.Add(memory.View(range.begin, range.end - range.begin));
  return sum.value();
}

template <std::size_t N>
bool Covered(std::uint32_t address, const Range (&ranges)[N]) {
  for (const Range& range : ranges) {
    if (address >= range.begin && address < range.end) return true;
  }
  return false;
}

}  // namespace

void ChecksumAccumulator::Add(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    crc_ = static_cast<std::uint16_t>((crc_ << 8) ^ kCrcTable[((crc_ >> 8) ^ byte) & 0xFF]);
  }
}

std::uint16_t ConfigChecksum(const DeviceMemory& memory) {
  return Sum(memory, kConfigRanges);
}

std::uint16_t ApplicationChecksum(const DeviceMemory& memory) {
  return Sum(memory, kApplicationRanges);
}

bool CoveredByConfigChecksum(std::uint32_t address) {
  return Covered(address, kConfigRanges);
}

bool CoveredByApplicationChecksum(std::uint32_t address) {
  return Covered(address, kApplicationRanges);
}

}  // namespace ostrane::sim
