// A control host that records every DownloadEvent with its text, for tests that compare whole
// event streams.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/control_host.h"

namespace ostrane::test {

struct Event {
  std::int32_t type;
  std::int32_t code;
  std::string description;
  bool operator==(const Event&) const = default;
};

inline void PrintTo(const Event& e, std::ostream* os) {
  *os << "(" << e.type << ", " << e.code << ", \"" << e.description << "\")";
}

class RecordingHost final : public ControlHost {
 public:
  void FireDownloadEvent(std::int32_t type, std::int32_t code,
                         const std::string& description) override {
    events.push_back({type, code, description});
    if (throwAtCode && code == *throwAtCode) throw std::runtime_error("the host's handler failed");
  }
  void PropertyChanged(const std::string&) override {}
  void SetExtent(std::int32_t, std::int32_t) override {}

  std::vector<Event> events;
  std::optional<std::int32_t> throwAtCode;  // the handler throws after recording such an event
};

}  // namespace ostrane::test
