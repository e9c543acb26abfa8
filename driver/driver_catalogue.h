// Driver catalogue: from a driver name to the definition of its channel.
//
// A driver is a key HKEY_LOCAL_MACHINE\SOFTWARE\LonWorks\DeviceDrivers\<name> of the registry.
// With a registry that keeps values (RegistryValues: a DirectoryRegistry, where the value is the
// file of that name in the key's directory, or the Windows registry), the key's value
// `definition` holds the driver's definition (driver_definition.h), and relative paths in it
// resolve against the key's directory, if the registry gives one. A key without a definition is
// usable only when its name is a built-in driver: `sim`, the virtual channel with the built-in
// demo device. With any other Registry there are no values, so only built-in drivers can be
// opened, and only if the registry lists them.
//
// Stateless functions; every key opened while resolving is closed before they return.
#pragma once

#include <cstdint>
#include <string>

#include "driver/driver_definition.h"
#include "platform/directory_registry.h"
#include "platform/registry.h"

namespace ostrane::driver {

inline constexpr char kDriverCatalogueKey[] = "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers";
inline constexpr char kDefinitionValue[] = "definition";
inline constexpr char kSimDriverName[] = "sim";

// Lists the built-in drivers in the registry, so that they show on a machine where nothing is
// installed. The host calls it once, when it sets up its registry.
void AddBuiltInDrivers(DirectoryRegistry& registry);

// kVkSuccess with the definition, or kVkStatusUnknownDriver / kVkStatusBadDefinition with a
// text saying why.
std::int16_t ResolveDriver(Registry& registry, const std::string& driverName,
                           DriverDefinition& definition, std::string& error);

}  // namespace ostrane::driver
