/*
 * Trims blanks, parses decimal 32-bit integers strictly, tests for runs of decimal digits of any
 * length, and turns errno values into text.
 */
#include "apps/ostrane/inputs/text_util.h"

#include <charconv>
#include <cstring>

namespace ostrane::cli {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  // Empty or all-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::optional<std::int32_t> ParseDecimalInt32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
  // ptr != end refuses trailing text such as "12a"; an out-of-range error refuses "3000000000",
  // which IsDecimalInteger still accepts.
  if (error != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

bool IsDecimalInteger(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

}  // namespace ostrane::cli
