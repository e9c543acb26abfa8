// Reading the identification of an XIF file: program ID (significant line 4), Neuron Chip model
// number and firmware version (significant line 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrane {

// The longest line an XIF file may have. Real files keep even their self-documentation far
// shorter; a longer line is a format error, so that a file without line ends is not held whole.
inline constexpr std::size_t kXifMostLineLength = 65536;

// Line 6 must hold at least three spaces: the firmware version is the field the third one ends.
// Returns true (failed) when the file cannot be read or does not hold the identification. On
// failure modelNo and FirmWareVersion keep their values; programID holds line 4's ID if line 4
// was reached. Never throws.
bool ReadXifInformation(const std::string& path, std::int16_t& modelNo,
                        std::int16_t& FirmWareVersion, std::string& programID);

}  // namespace ostrane
