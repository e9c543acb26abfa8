// OstraneControl's list of installed LonWorks drivers: the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\LonWorks\DeviceDrivers, read afresh on every property read so that a
// driver installed or removed shows at once. Every key opened for a read is closed when the
// read returns, on every path.
#include <cstdint>
#include <limits>
#include <string>

#include "control/c_registries.h"
#include "control/ostrane_control.h"

namespace ostrane {

namespace {

constexpr std::int32_t kLocalMachine = 2;

// Opens SOFTWARE, LonWorks and DeviceDrivers one below the other; true when one is missing.
bool OpenDriverCatalogue(cRegistries& registries, RegistryHandle& deviceDrivers) {
  RegistryHandle h = 0;
  if (registries.OpenRootKey(kLocalMachine, "SOFTWARE", h)) return true;
  if (registries.OpenKey(h, "LonWorks", h)) return true;
  if (registries.OpenKey(h, "DeviceDrivers", h)) return true;
  deviceDrivers = h;
  return false;
}

}  // namespace

std::int32_t OstraneControl::get_availableDriverCount() {
  cRegistries registries(registry_);
  RegistryHandle deviceDrivers = 0;
  if (OpenDriverCatalogue(registries, deviceDrivers)) return 0;

  std::int32_t count = 0;
  std::string name;
  while (count < std::numeric_limits<std::int32_t>::max() &&
         !registries.EnumerateKeys(deviceDrivers, count, name)) {
    ++count;
  }
  return count;
}

std::string OstraneControl::get_availableDriverName(std::int32_t rank) {
  cRegistries registries(registry_);
  RegistryHandle deviceDrivers = 0;
  if (OpenDriverCatalogue(registries, deviceDrivers)) return {};
  // Only a catalogue that opens gets as far as lowering the rank.
  if (rank == std::numeric_limits<std::int32_t>::min()) {
    throw ControlFailure("availableDriverName: overflow (rank " + std::to_string(rank) +
                         " has no rank before it)");
  }

  std::string name;
  if (registries.EnumerateKeys(deviceDrivers, rank - 1, name)) return {};
  return name;
}

}  // namespace ostrane
