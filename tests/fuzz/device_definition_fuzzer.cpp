// The simulated device's definition reader on arbitrary text: it never throws, an error comes
// without devices, and every device it accepts passes its own soundness check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/device_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrane::sim;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DefinitionFile file = ParseDeviceDefinitions(text, "fuzz.def");
  if (!file.ok()) {
    if (!file.devices.empty()) __builtin_trap();
    static_cast<void>(file.error->Describe());
    return 0;
  }
  if (file.devices.empty()) __builtin_trap();
  for (const DeviceDefinition& device : file.devices) {
    if (CheckDefinition(device)) __builtin_trap();
  }
  return 0;
}
