// Small text helpers shared by the readers of the tool's own files and options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrane::cli {

// text without the blanks, tabs, CRs and LFs at its ends.
std::string_view Trim(std::string_view text);

// A decimal 32-bit integer making up the whole text (an optional leading '-'); nothing
// otherwise, also when the number does not fit.
std::optional<std::int32_t> ParseDecimalInt32(std::string_view text);
// True when text is an optional '-' and decimal digits, whatever their number.
bool IsDecimalInteger(std::string_view text);

// The text of errno's current value, for "FILE: cannot read: No such file or directory".
std::string ErrnoText(int error);

}  // namespace ostrane::cli
