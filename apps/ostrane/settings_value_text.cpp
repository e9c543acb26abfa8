#include "apps/ostrane/settings_value_text.h"

namespace ostrane::cli {

namespace {

constexpr char kQuote = '"';

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsQuoted(std::string_view value) {
  return value.size() >= 2 && value.front() == kQuote && value.back() == kQuote;
}

}  // namespace

std::string QuoteSettingsValue(std::string_view value) {
  const bool needsQuotes =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuoted(value));
  if (!needsQuotes) return std::string(value);
  return kQuote + std::string(value) + kQuote;
}

std::string UnquoteSettingsValue(std::string_view value) {
  if (!IsQuoted(value)) return std::string(value);
  return std::string(value.substr(1, value.size() - 2));
}

}  // namespace ostrane::cli
