// QuotedPrefix: a value as an error message quotes it, 'like this', cut to a short prefix
// ('0102030405AB0102030405AB01020304...') so that a huge value named by mistake cannot flood the
// terminal or a log with its copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrane::cli {

inline constexpr std::size_t kMostQuotedCharacters = 32;

std::string QuotedPrefix(std::string_view value, std::size_t most = kMostQuotedCharacters);

}  // namespace ostrane::cli
