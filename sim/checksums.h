// Checksums of a simulated Neuron: one over the configuration (the configuration area: structure
// and tables), one over the application image (application code, application EEPROM and the
// image's part of the read-only structure). The device keeps the stored values beside its memory;
// a reset compares them with the memory as it is, which is how a loader that writes without
// recalculating is caught.
//
// The scheme is a CRC-16 (polynomial 0x1021, initial value 0xFFFF) over the covered bytes in
// address order: unlike an additive sum it tells 0x00 from 0xFF and notices bytes that moved. Byte
// 21 (node state) and the Neuron ID and model bytes are in neither checksum: the state changes
// without a recalculation, the identity never changes.
#pragma once

#include <cstdint>
#include <span>

#include "sim/device_memory.h"

namespace ostrane::sim {

class ChecksumAccumulator {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  std::uint16_t value() const { return crc_; }

 private:
  std::uint16_t crc_ = 0xFFFF;
};

std::uint16_t ConfigChecksum(const DeviceMemory& memory);
std::uint16_t ApplicationChecksum(const DeviceMemory& memory);

// Whether address lies in bytes that the respective checksum covers.
bool CoveredByConfigChecksum(std::uint32_t address);
bool CoveredByApplicationChecksum(std::uint32_t address);

}  // namespace ostrane::sim
