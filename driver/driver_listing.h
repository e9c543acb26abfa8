// The installed drivers as a user of the catalogue sees them: listed with read rights, so that a
// catalogue its user may read but not change (one installed for the whole machine) still shows
// every driver, the built-in `sim` included; and whether the user may change it.
//
// The control's own listing (availableDriverCount, availableDriverName) opens the catalogue
// with all access and lists nothing on such a catalogue; hosts that show drivers to a person
// use this one. Stateless; every key opened is closed before the functions return.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace ostrane::driver {

struct DriverListing {
  // In the registry's order; empty when there is no catalogue or it cannot be read.
  std::vector<std::string> names;
  // The catalogue's key cannot be opened with the rights that change it: drivers can be used
  // but not added or removed.
  bool readOnly = false;
};

DriverListing ListInstalledDrivers(Registry& registry);

}  // namespace ostrane::driver
