// Device discovery: which devices are on the channel, as cNetwork::DiscoverDevices finds them
// (docs/extensions.md, "Discovery").
//
// An extension of the component: no result code, event or property of its own; what a run found
// is kept until the next run. Nothing here is persisted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrane {

struct DiscoveryOptions {
  // Listen for service-pin messages instead of asking the devices.
  bool servicePin = false;
  // How long each Query ID collects answers, or how long to listen for a service pin.
  std::uint32_t waitMs = 2000;
  // The whole run, status queries included: a collection stops early when it runs out, and no
  // status query starts after it. Up to 15 queries are under way at once, each ending by its own
  // timers, so the run ends within one query's attempts of this bound, however many devices stay
  // silent.
  std::uint32_t timeoutMs = 30'000;
  // Devices listed at most; announcements beyond are not taken.
  std::size_t mostDevices = 4096;
  // The monotonic clock the bound is read on; the steady clock when empty. Tests set their own.
  std::function<std::chrono::milliseconds()> clock = {};
};

// What cut a discovery short.
struct DiscoveryLimits {
  bool mostDevicesReached = false;
  std::size_t statusNotAsked = 0;  // devices left unasked when the time bound ran out

  bool operator==(const DiscoveryLimits&) const = default;
};

struct DiscoveredDevice {
  std::string neuronId;   // 12 hexadecimal digits
  std::string programId;  // 16 hexadecimal digits, as the device announced it
  bool statusAnswered = false;
  std::int32_t nodeState = -1;  // the node state of its Query Status answer, when answered
  bool statusNotAsked = false;  // the time bound ran out before its turn

  bool operator==(const DiscoveredDevice&) const = default;
};

}  // namespace ostrane
