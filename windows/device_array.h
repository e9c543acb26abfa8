// DeviceArray: the devices of a discovery as an automation array for script hosts
// (control_extensions.h gives its shape).
#pragma once

#include <oaidl.h>

#include <vector>

#include "engine/device_discovery.h"

namespace ostrane::windows {

// A new SAFEARRAY the caller owns; throws std::bad_alloc when one cannot be made.
SAFEARRAY* DeviceArray(const std::vector<DiscoveredDevice>& devices);

}  // namespace ostrane::windows
