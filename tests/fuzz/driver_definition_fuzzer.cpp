// A driver's definition, as the catalogue reads it from the registry, on arbitrary text: parsing
// never throws, a definition it accepts names its channel type, and an ip852 definition is read
// into a channel configuration (without opening anything) or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/driver_definition.h"
#include "driver/ip852_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrane::driver;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  // A base directory that does not exist: a secret file named relative to it cannot be read.
  const auto definition = ParseDriverDefinition(text, "/nonexistent-ostrane-fuzz", error);
  if (!definition) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (definition->channel.empty()) __builtin_trap();
  if (definition->channel == "ip852") {
    ChannelSetupError setupError;
    const auto config = ReadIp852Definition(*definition, DriverOptions{}, setupError);
    if (!config && setupError.text.empty()) __builtin_trap();
  }
  return 0;
}
