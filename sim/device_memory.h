// DeviceMemory: the 64 KiB of a simulated Neuron as raw bytes, with the access rules of its
// memory map (memory_map.h). Plain storage: no checksum or state logic lives here.
//
// Every access is bounds-checked against the 64 KiB space; the Check* operations tell whether a
// network-management request may read or write a range, the raw accessors are for the device
// itself and for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/memory_map.h"

namespace ostrane::sim {

class DeviceMemory {
 public:
  DeviceMemory() : bytes_(kMemorySize, 0) {}

  std::uint8_t at(std::uint32_t address) const { return bytes_.at(address); }
  void Set(std::uint32_t address, std::uint8_t value) { bytes_.at(address) = value; }

  // Bytes [address, address + count); empty when the range leaves the space.
  std::span<const std::uint8_t> View(std::uint32_t address, std::size_t count) const;
  // Copies data to address; returns false (and writes nothing) when the range leaves the space.
  bool Store(std::uint32_t address, std::span<const std::uint8_t> data);
  void Fill(std::uint32_t begin, std::uint32_t end, std::uint8_t value);

  std::span<const std::uint8_t> all() const { return bytes_; }

  // A range lies in the space and inside one area.
  static bool InsideOneArea(std::uint32_t address, std::size_t count);
  // A Write Memory may change the range: inside one writable area and not touching the Neuron
  // ID and model bytes. A count of 0 is allowed at any address of a writable area.
  static bool Writable(std::uint32_t address, std::size_t count);

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ostrane::sim
