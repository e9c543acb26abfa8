// DriverDefinition: what one driver of the catalogue stands for, read from the `definition`
// value of its key (docs/driver-catalogue.md, "Driver definitions").
//
// The text is lines of `name = value`; blank lines and lines starting with '#' are skipped;
// blanks around names and values are dropped; a value runs to the end of its line, so paths may
// hold blanks. `channel` names the channel type and must appear exactly once. `host-neuron-id`
// (12 hexadecimal digits) gives the host's own node its Neuron ID; it applies to every channel
// type. Every other line is a setting of the channel type, kept in file order for the channel
// factory (channel_factory.h), which refuses names it does not know.
//
// A value type; parsing never throws: a broken text gives nothing and an error text that names
// the line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lon/address.h"

namespace ostrane::driver {

// The Neuron ID the host's node has when the definition names none.
inline constexpr lon::NeuronId kDefaultHostNeuronId = {0x0F, 0x05, 0x7A, 0x00, 0x00, 0x01};

struct DriverSetting {
  std::string name;
  std::string value;
  int line = 0;  // from 1; 0 for settings not read from a file
};

struct DriverDefinition {
  std::string channel;
  lon::NeuronId hostNeuronId = kDefaultHostNeuronId;
  std::vector<DriverSetting> settings;
  // Relative paths in settings resolve against this directory (the driver's key directory);
  // empty for built-in definitions.
  std::filesystem::path baseDirectory;

  // A path setting's value made absolute against baseDirectory.
  std::filesystem::path ResolvePath(const std::string& value) const;
};

std::optional<DriverDefinition> ParseDriverDefinition(std::string_view text,
                                                      const std::filesystem::path& baseDirectory,
                                                      std::string& error);

// "0102030405AB" -> bytes; nothing unless exactly 12 hexadecimal digits.
std::optional<lon::NeuronId> ParseNeuronId(std::string_view text);

}  // namespace ostrane::driver
