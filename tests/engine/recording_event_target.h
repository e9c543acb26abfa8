// RecordingEventTarget: a DownloadEventTarget for engine tests that keeps every event it is given,
// in order. Hand it to the engine with cNetwork::put_control.
//
// When onEvent is set (for instance to return the number of driver library calls made so far),
// each event also records its value, so a test can tell where between the library calls an
// event was raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/download_event.h"

namespace ostrane::fake {

struct RecordedEvent {
  std::int32_t type = 0;
  std::int32_t code = 0;
  std::string description;
  std::size_t mark = 0;  // onEvent() at the time of the event; 0 without onEvent

  bool operator==(const RecordedEvent&) const = default;
};

class RecordingEventTarget : public DownloadEventTarget {
 public:
  std::vector<RecordedEvent> events;
  std::function<std::size_t()> onEvent;

  void RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                          const std::string& description) override {
    events.push_back({typeEvent, codeEvent, description, onEvent ? onEvent() : 0});
  }

  std::vector<std::int32_t> Codes() const {
    std::vector<std::int32_t> codes;
    for (const RecordedEvent& e : events) codes.push_back(e.code);
    return codes;
  }
};

}  // namespace ostrane::fake
