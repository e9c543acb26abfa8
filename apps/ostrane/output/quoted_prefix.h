// QuotedPrefix: a value as an error message of the command line quotes it, 'like this', cut to
// a short prefix ('0102030405AB0102030405AB01020304...') with control characters escaped
// (platform/quoted_text.h), so that a huge value named by mistake cannot flood the terminal or
// a log with its copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/quoted_text.h"

namespace ostrane::cli {

inline constexpr std::size_t kMostQuotedCharacters = ostrane::kMostQuotedCharacters;

inline std::string QuotedPrefix(std::string_view value, std::size_t most = kMostQuotedCharacters) {
  return QuotedText(value, most);
}

}  // namespace ostrane::cli
