// Whether a driver's channel runs on a modelled clock: the simulated channel advances its own
// clock by the time frames would take on the wire, so the time a download takes there differs
// from the wall's, and both are worth showing.
#pragma once

#include <string>

#include "platform/registry.h"

namespace ostrane::cli {

// False for a driver the catalogue cannot resolve.
bool RunsOnModelledClock(Registry& registry, const std::string& driverName);

}  // namespace ostrane::cli
