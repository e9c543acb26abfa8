// Reading the identification of an XIF file: program ID (significant line 4), Neuron Chip model
// number and firmware version (significant line 6).
#pragma once

#include <cstdint>
#include <string>

namespace ostrane {

// Line 6 must hold at least three spaces: the firmware version is the field the third one ends.
// Returns true (failed) when the file cannot be read or does not hold the identification. On
// failure modelNo and FirmWareVersion keep their values; programID holds line 4's ID if line 4
// was reached. Never throws.
bool ReadXifInformation(const std::string& path, std::int16_t& modelNo,
                        std::int16_t& FirmWareVersion, std::string& programID);

}  // namespace ostrane
