// MemoryMap: the address space of a simulated Neuron. Fixed areas (system image, application code,
// RAM, the EEPROM structures) and the layout of the tables that follow the configuration
// structure, whose sizes come from the device's definition.
//
//   0x0000-0x3FFF  system image      read-only (byte 0 holds the firmware version)
//   0x4000-0xDFFF  application code  writable, covered by the application checksum
//   0xE000-0xEFFF  RAM               writable, cleared by every reset
//   0xF000-0xF02D  read-only struct  writable except the Neuron ID and model (bytes 0-6);
//                                    bytes 7-20 and 22-45 are covered by the application checksum
//   0xF02E-0xF5BF  configuration     config structure (25 bytes), domain table (2 x 15), address
//                                    table (N x 5), NV config table (3 per entry), alias table
//                                    (4 per entry), spare; all covered by the config checksum
//   0xF5C0-0xFFFF  application EEPROM writable, covered by the application checksum
//
// A write must lie inside one area: crossing an area's end is refused, as is a write into the
// system image or onto the Neuron ID and model bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrane::sim {

inline constexpr std::uint32_t kMemorySize = 0x10000;

inline constexpr std::uint32_t kSystemImageBegin = 0x0000;
inline constexpr std::uint32_t kApplicationCodeBegin = 0x4000;
inline constexpr std::uint32_t kRamBegin = 0xE000;
inline constexpr std::uint32_t kReadOnlyBase = 0xF000;
inline constexpr std::uint32_t kReadOnlySize = 46;
inline constexpr std::uint32_t kConfigBase = 0xF02E;
inline constexpr std::uint32_t kApplicationEepromBegin = 0xF5C0;
inline constexpr std::uint32_t kConfigAreaSize = kApplicationEepromBegin - kConfigBase;

// Read-only structure offsets (address mode 1).
inline constexpr std::uint32_t kRoNeuronId = 0;
inline constexpr std::uint32_t kRoModel = 6;
inline constexpr std::uint32_t kRoFirstWritable = 7;
inline constexpr std::uint32_t kRoNvFixedPointer = 8;
inline constexpr std::uint32_t kRoFlags = 10;  // bit 7 read/write protect
inline constexpr std::uint32_t kRoSnvtPointer = 11;
inline constexpr std::uint32_t kRoProgramId = 13;
inline constexpr std::uint32_t kRoStateByte = 21;
inline constexpr std::uint32_t kRoAddressCount = 22;  // high nibble
inline constexpr std::uint32_t kRoReceiveTransactions = 23;
inline constexpr std::uint32_t kRoAppBuffers = 24;  // high: output size code, low: input
inline constexpr std::uint32_t kRoNetBuffers = 25;  // high: output size code, low: input
inline constexpr std::uint32_t kRoBufferCodes = 24;
inline constexpr std::size_t kBufferCodeBytes = 5;        // bytes 24-28
inline constexpr std::uint32_t kRoLegacyAliasCount = 36;  // bits 5-0
inline constexpr std::uint32_t kRoNvCount = 41;
inline constexpr std::uint32_t kRoAliasCount = 42;
// Firmware up to version 15 keeps at most 62 NVs and reads the NV and alias counts from bits 5-0
// of bytes 10 and 36; from version 16 on (up to 254 NVs) it reads the whole bytes 41 and 42.
// Sources: github izot/lon-stack-dx include/izot/lon_types.h, IzotReadOnlyData (nvCount and
// aliasCnt in 6 bits, DatapointCount and AliasCount bytes); Echelon Neuron C Programmer's Guide,
// Table 6 "Network Variable Limits" (firmware 15 or earlier: 62 NVs; 16 or later: 254).
inline constexpr std::uint8_t kLastFirmwareWithLegacyCounts = 15;
inline constexpr std::uint8_t kLegacyCountMask = 0x3F;
inline constexpr std::uint32_t kRoSnvt2Pointer = 43;
inline constexpr std::uint8_t kReadWriteProtectBit = 0x80;

inline constexpr std::size_t kNeuronIdSize = 6;
inline constexpr std::size_t kProgramIdSize = 8;

// Configuration structure offsets (address mode 2).
inline constexpr std::uint32_t kConfigStructSize = 25;
inline constexpr std::uint32_t kCfgChannelId = 0;
inline constexpr std::uint32_t kCfgInputClock = 8;
inline constexpr std::uint32_t kCfgNodePriority = 15;
inline constexpr std::uint32_t kCfgChannelPriorities = 16;
inline constexpr std::uint32_t kCfgNonGroupTimer = 24;

// Table entry sizes.
inline constexpr std::size_t kDomainEntries = 2;
inline constexpr std::size_t kDomainEntrySize = 15;
inline constexpr std::size_t kDomainLengthOffset = 8;  // 0xFF: entry unused
inline constexpr std::size_t kAddressEntrySize = 5;
inline constexpr std::size_t kNvEntrySize = 3;
inline constexpr std::size_t kAliasEntrySize = 4;
inline constexpr std::size_t kMaxAddressEntries = 15;
inline constexpr std::size_t kMaxNvEntries = 255;
inline constexpr std::size_t kMaxAliasEntries = 255;

// Statistics (address mode 3): thirteen 16-bit big-endian counters.
inline constexpr std::size_t kStatisticsCount = 13;
inline constexpr std::uint32_t kStatisticsSize = kStatisticsCount * 2;

enum class MemoryAreaKind : std::uint8_t {
  kSystemImage,
  kApplicationCode,
  kRam,
  kReadOnly,
  kConfiguration,
  kApplicationEeprom,
};

struct MemoryArea {
  MemoryAreaKind kind;
  std::uint32_t begin;  // first address
  std::uint32_t end;    // one past the last address
  bool writable;
  std::string_view name;
};

// The area holding address; every address of the 64 KiB space belongs to exactly one.
const MemoryArea& AreaOf(std::uint32_t address);

// Where the tables of a device with the given capacities lie. Domain table first, then address,
// NV config and alias tables, packed, after the configuration structure.
struct TableLayout {
  std::uint32_t domainTable = 0;
  std::uint32_t addressTable = 0;
  std::size_t addressEntries = 0;
  std::uint32_t nvTable = 0;
  std::size_t nvCapacity = 0;
  std::uint32_t aliasTable = 0;
  std::size_t aliasCapacity = 0;
  std::uint32_t end = 0;  // one past the alias table

  // Nothing when the capacities exceed their limits or the tables do not fit the area.
  static std::optional<TableLayout> For(std::size_t addressEntries, std::size_t nvCapacity,
                                        std::size_t aliasCapacity);
};

}  // namespace ostrane::sim
