#include "engine/coalesced_run.h"

#include <algorithm>
#include <stdexcept>

namespace ostrane {

bool CoalescedRun::Follows(std::int32_t address) const {
  return bytes_.empty() || start_ + static_cast<std::int64_t>(bytes_.size()) == address;
}

void CoalescedRun::Append(std::int32_t address, std::span<const std::uint8_t> bytes) {
  if (!Follows(address)) {
    throw std::logic_error("image bytes appended to a run they do not continue");
  }
  if (bytes_.empty()) start_ = address;
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

CoalescedRun::Block CoalescedRun::TakeBlock(std::size_t limit) {
  const std::size_t n = std::min(limit, bytes_.size());
  const auto cut = bytes_.begin() + static_cast<std::ptrdiff_t>(n);
  Block block{static_cast<std::int32_t>(start_), {bytes_.begin(), cut}};
  bytes_.erase(bytes_.begin(), cut);
  start_ += static_cast<std::int64_t>(n);
  return block;
}

}  // namespace ostrane
