// Device discovery: which devices are on the channel, as cNetwork::DiscoverDevices finds them
// (docs/extensions.md, "Discovery").
//
// An extension of the component: no result code, event or property of its own; what a run found
// is kept until the next run. Nothing here is persisted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrane {

struct DiscoveryOptions {
  // Listen for service-pin messages instead of asking the devices.
  bool servicePin = false;
  // How long each Query ID collects answers, or how long to listen for a service pin.
  std::uint32_t waitMs = 2000;
};

struct DiscoveredDevice {
  std::string neuronId;   // 12 hexadecimal digits
  std::string programId;  // 16 hexadecimal digits, as the device announced it
  bool statusAnswered = false;
  std::int32_t nodeState = -1;  // the node state of its Query Status answer, when answered

  bool operator==(const DiscoveredDevice&) const = default;
};

}  // namespace ostrane
