// WrittenMemory: what a download expects the device's memory to hold when it verifies the image
// (the verifyImage extension, docs/extensions.md).
//
// The engine records every write the device acknowledged, in the order it acknowledged them, so
// a later write of a byte replaces an earlier one: the patched record of old firmware gives way
// to its restoring write, and the image's bytes to configuration written after the image. Only
// the bytes the image stage wrote are compared; the other writes only change what those bytes
// are expected to hold.
//
// Writes are placed on absolute addresses with the layout of Neuron 3120 and 5000 parts: the
// read-only structure (address mode 1) at 0xF000, the configuration structure (mode 2) at 0xF02E,
// followed by two 15-byte domain entries and the address table. Some bytes cannot be placed:
// the node state (read-only byte 21), which the device's firmware rewrites on every change of
// state and reset, and the NV configuration and alias tables, whose place depends on table
// capacities that the device does not report. LeaveOut marks such ranges; they are not compared.
//
// Life cycle: Start at the beginning of every download (inactive unless verification is on;
// an inactive model records nothing and holds no memory), then Record* while the run writes,
// then ComparedRanges for the verification. A value type owned by cNetwork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrane {

class WrittenMemory {
 public:
  static constexpr std::uint32_t kReadOnlyBase = 0xF000;
  static constexpr std::uint32_t kNodeStateAddress = kReadOnlyBase + 21;
  static constexpr std::uint32_t kConfigBase = 0xF02E;
  static constexpr std::uint32_t kAddressTable = kConfigBase + 25 + 2 * 15;
  static constexpr std::uint32_t kAddressEntrySize = 5;
  // One past the configuration area of the largest tables a Neuron keeps there.
  static constexpr std::uint32_t kConfigAreaEnd = 0xF5C0;

  // A run of consecutive bytes to compare, with what each should hold.
  struct Range {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> expected;
    bool operator==(const Range&) const = default;
  };

  void Start(bool active);
  bool active() const { return !value_.empty(); }

  // Bytes written with Write Memory in addressMode (0 absolute, 1 read-only, 2 configuration);
  // image marks them as bytes of the image. Other modes and bytes past 0xFFFF are ignored.
  void Record(std::uint8_t addressMode, std::int32_t address, std::span<const std::uint8_t> bytes,
              bool image);
  // An entry of the address table rewritten with Update Address.
  void RecordAddressEntry(std::size_t index, std::span<const std::uint8_t> entry);
  // The number of address-table entries the device reported: the NV configuration table
  // follows them.
  void NoteAddressEntries(std::size_t entries);

  // The image's bytes outside the left-out ranges, in address order.
  std::vector<Range> ComparedRanges() const;

 private:
  static constexpr std::uint8_t kWritten = 1;
  static constexpr std::uint8_t kImage = 2;

  void Store(std::uint32_t address, std::uint8_t value, bool image);
  bool LeftOut(std::uint32_t address) const;

  std::vector<std::uint8_t> value_;
  std::vector<std::uint8_t> flags_;
  std::size_t addressEntries_ = 0;
  bool addressEntriesKnown_ = false;
};

}  // namespace ostrane
