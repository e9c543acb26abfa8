// CliHost: the command line as the control's host.
//
// DownloadEvent goes to the listener in place (the download command sets one around each
// DownloadDevice); with none, events are dropped. Property-changed notices are kept, in the
// order they came, so that the tool can tell which settings the command line changed. A
// command-line host has no window: the control's size is taken and forgotten.
//
// Single-threaded, like the control.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/control_host.h"

namespace ostrane::cli {

class CliHost final : public ControlHost {
 public:
  using EventListener =
      std::function<void(std::int32_t type, std::int32_t code, const std::string& description)>;

  void SetEventListener(EventListener listener) { listener_ = std::move(listener); }

  void FireDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                         const std::string& description) override;
  void PropertyChanged(const std::string& key) override { changedKeys_.push_back(key); }
  void SetExtent(std::int32_t /*width*/, std::int32_t /*height*/) override {}

  const std::vector<std::string>& changedKeys() const { return changedKeys_; }

 private:
  EventListener listener_;
  std::vector<std::string> changedKeys_;
};

}  // namespace ostrane::cli
