#include "apps/ostrane/modelled_channel.h"

#include "driver/driver_catalogue.h"
#include "driver/driver_definition.h"
#include "platform/driver_library.h"

namespace ostrane::cli {

bool RunsOnModelledClock(Registry& registry, const std::string& driverName) {
  driver::DriverDefinition definition;
  std::string error;
  if (driver::ResolveDriver(registry, driverName, definition, error) != kVkSuccess) return false;
  return definition.channel == "sim";
}

}  // namespace ostrane::cli
