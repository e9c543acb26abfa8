#include "sim/device_memory.h"

#include <algorithm>

namespace ostrane::sim {

namespace {

bool InSpace(std::uint32_t address, std::size_t count) {
  return address < kMemorySize && count <= kMemorySize - address;
}

}  // namespace

std::span<const std::uint8_t> DeviceMemory::View(std::uint32_t address, std::size_t count) const {
  if (!InSpace(address, count)) return {};
  return std::span<const std::uint8_t>(bytes_).subspan(address, count);
}

bool DeviceMemory::Store(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (!InSpace(address, data.size())) return false;
  std::copy(data.begin(), data.end(), bytes_.begin() + address);
  return true;
}

void DeviceMemory::Fill(std::uint32_t begin, std::uint32_t end, std::uint8_t value) {
  end = std::min(end, kMemorySize);
  if (begin >= end) return;
  std::fill(bytes_.begin() + begin, bytes_.begin() + end, value);
}

bool DeviceMemory::InsideOneArea(std::uint32_t address, std::size_t count) {
  if (!InSpace(address, count)) return false;
  const MemoryArea& area = AreaOf(address);
  return count <= area.end - address;
}

bool DeviceMemory::Writable(std::uint32_t address, std::size_t count) {
  if (!InsideOneArea(address, count) || !AreaOf(address).writable) return false;
  constexpr std::uint32_t protectedEnd = kReadOnlyBase + kRoFirstWritable;
  const bool touchesProtected =
      count > 0 && address < protectedEnd && address + count > kReadOnlyBase;
  return !touchesProtected;
}

}  // namespace ostrane::sim
