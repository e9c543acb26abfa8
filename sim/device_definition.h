// DeviceDefinition: what a simulated Neuron is before it is switched on: identity, firmware,
// chip model, the program it holds, buffer codes, table sizes, its domain and its faults. Read
// from a definition file (docs/device-definition.md), or BuiltInDemoDevice() for the device the
// built-in `sim` driver hosts when it is given no file.
//
// Parsing is strict: every line is a comment, a blank, a "[device]" section header or a known
// "key = value" of the current section, and every value must be complete and in range. The first
// problem ends the parse with a DefinitionError naming the file and line; nothing partial is
// returned. The parser reads only the text it is given and never throws for any input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/memory_map.h"
#include "sim/nm_codes.h"

namespace ostrane::sim {

// Domain table entry 0 of a device that already has a domain; entry 1 is always unused.
struct DomainSetting {
  std::vector<std::uint8_t> id;  // 0, 1, 3 or 6 bytes
  std::uint8_t subnet = 1;       // 1 to 255
  std::uint8_t node = 1;         // 1 to 127

  bool operator==(const DomainSetting&) const = default;
};

struct DeviceDefinition {
  std::string name;  // a label for traces; optional
  std::array<std::uint8_t, kNeuronIdSize> neuronId{};
  std::uint8_t model = 14;     // read-only byte 6 (14: FT 3120-E4)
  std::uint8_t firmware = 16;  // reported by Query Status, and at absolute address 0
  std::uint8_t state = kStateConfigured;
  std::array<std::uint8_t, kProgramIdSize> programId{};
  std::array<std::uint8_t, kBufferCodeBytes> bufferCodes = {0xBB, 0xBB, 0x22, 0x35, 0x35};
  std::uint8_t addressTableSize = 15;
  std::uint16_t nvCapacity = 62;     // NV config table entries
  std::uint16_t aliasCapacity = 30;  // alias table entries
  // NV and alias counts of the program present, stored where the firmware reads them (bytes 41
  // and 42, or for firmware 15 and older bits 5-0 of bytes 10 and 36, so at most 63); an image
  // replaces them. Update NV Config indices below nvCount address NV entries, the next
  // aliasCount aliases.
  std::uint8_t nvCount = 0;
  std::uint8_t aliasCount = 0;
  std::optional<DomainSetting> domain;
  // The device's service pin is pressed every this many milliseconds of channel time, the first
  // time one period after start; 0: never.
  std::uint32_t servicePinEvery = 0;
  FaultPlan faults;

  bool operator==(const DeviceDefinition&) const = default;
};

// The demo device of examples/demo-devices.def: Neuron ID 0102030405AB, FT 3120-E4 (model 14),
// firmware 16, configured, holding an older program (program ID 9FFFFF0501090401) with 6 NVs and
// 1 alias, buffer codes BB BB 22 35 35, 15 address entries, 62 NV and 30 alias entries, domain
// 2A subnet 1 node 5. examples/demo.nxe (program ID 9FFFFF05010A0401) loads into it.
DeviceDefinition BuiltInDemoDevice();

// The first rule a definition breaks, or nothing when it is sound (tables fit, counts within
// capacities, a valid state, a well-formed domain).
std::optional<std::string> CheckDefinition(const DeviceDefinition& definition);

struct DefinitionError {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string message;

  // "file:line: message", or "file: message" for line 0.
  std::string Describe() const;
};

struct DefinitionFile {
  std::vector<DeviceDefinition> devices;
  std::optional<DefinitionError> error;  // set: devices is empty

  bool ok() const { return !error.has_value(); }
};

// Parses the text of a definition file; fileName only labels errors. At least one device, and
// Neuron IDs unique among them.
DefinitionFile ParseDeviceDefinitions(std::string_view text, std::string_view fileName);

// A definition file is read whole; one larger than this is refused rather than held.
inline constexpr std::size_t kMostDefinitionBytes = 1 << 20;

// Reads and parses the file at path; a file that cannot be read (missing, not a regular file,
// larger than kMostDefinitionBytes) is an error at line 0.
DefinitionFile ReadDeviceDefinitions(const std::string& path);

}  // namespace ostrane::sim
