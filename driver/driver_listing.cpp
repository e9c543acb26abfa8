#include "driver/driver_listing.h"

#include <cstdint>
#include <utility>

namespace ostrane::driver {

namespace {

constexpr char kCataloguePath[] = "SOFTWARE\\LonWorks\\DeviceDrivers";

// Opens the catalogue's key with rights; kRegistrySuccess with key set, or the registry's code.
std::int32_t OpenCatalogue(Registry& registry, std::uint32_t rights, RegistryHandle& key) {
  return registry.OpenKey(kHkeyLocalMachine, kCataloguePath, rights, key);
}

}  // namespace

DriverListing ListInstalledDrivers(Registry& registry) {
  DriverListing listing;
  RegistryHandle catalogue = 0;
  if (OpenCatalogue(registry, kRegistryRead, catalogue) != kRegistrySuccess) return listing;
  for (std::uint32_t index = 0;; ++index) {
    // A buffer of the size the registry fills, as its callers pass one.
    constexpr std::uint32_t kNameBuffer = 256;
    std::string name(kNameBuffer, '\0');
    std::uint32_t length = kNameBuffer;
    if (registry.EnumerateKey(catalogue, index, name, length) != kRegistrySuccess) break;
    name.resize(length);
    listing.names.push_back(std::move(name));
  }
  registry.CloseKey(catalogue);

  RegistryHandle changeable = 0;
  const std::int32_t opened = OpenCatalogue(registry, kRegistryAllAccess, changeable);
  if (opened == kRegistrySuccess) registry.CloseKey(changeable);
  listing.readOnly = opened == kRegistryAccessDenied;
  return listing;
}

}  // namespace ostrane::driver
