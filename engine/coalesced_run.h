// CoalescedRun: the image bytes of consecutive records that wait to go to the device together,
// when the control's coalesceWrites extension is on.
//
// cNetwork::WriteImage appends each ordinary record whose first address follows the end of the
// run (Follows), takes whole blocks off the front as soon as the run holds one (TakeBlock with
// the block size), and takes the rest (TakeBlock with no limit) at every boundary the image
// stage keeps: a gap in the addresses, a reset marker, the patched record, the end of the file.
// The run only holds bytes; sending them is the writer's business.
//
// A value type with no device or file behind it; one per image stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrane {

class CoalescedRun {
 public:
  struct Block {
    std::int32_t address = 0;
    std::vector<std::uint8_t> bytes;
  };

  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

  // True when bytes loaded at address continue the run (always, for an empty run).
  bool Follows(std::int32_t address) const;

  // REQUIRES: Follows(address).
  void Append(std::int32_t address, std::span<const std::uint8_t> bytes);

  // Removes up to limit bytes from the front of the run and returns them with their address.
  Block TakeBlock(std::size_t limit);

 private:
  std::int64_t start_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ostrane
