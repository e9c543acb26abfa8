// DelayLine: frames held for a fixed time before they go on, as a long link holds them.
//
// Every item waits the same delay, so the order items leave in is the order they came in: a
// plain queue is enough. The queue is bounded; Push refuses an item when it is full, and the
// caller then stops taking new ones (the socket's own buffer keeps them) until the head leaves,
// so nothing is dropped or reordered here.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "lon/clock.h"

namespace ostrane::device {

template <typename Item>
class DelayLine {
 public:
  DelayLine(lon::Micros delay, std::size_t capacity) : delay_(delay), capacity_(capacity) {}

  lon::Micros delay() const { return delay_; }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  // Room for this many more items.
  bool HasRoom(std::size_t count = 1) const { return items_.size() + count <= capacity_; }

  // Holds item until now + delay; false, and the item left with the caller, when full.
  bool Push(lon::Micros now, Item item) {
    if (!HasRoom()) return false;
    items_.emplace_back(now + delay_, std::move(item));
    return true;
  }

  // When the head is due; nothing when empty.
  std::optional<lon::Micros> NextDue() const {
    if (items_.empty()) return std::nullopt;
    return items_.front().first;
  }

  // The head, once it is due at now.
  std::optional<Item> PopDue(lon::Micros now) {
    if (items_.empty() || items_.front().first > now) return std::nullopt;
    Item item = std::move(items_.front().second);
    items_.pop_front();
    return item;
  }

 private:
  lon::Micros delay_;
  std::size_t capacity_;
  std::deque<std::pair<lon::Micros, Item>> items_;
};

}  // namespace ostrane::device
