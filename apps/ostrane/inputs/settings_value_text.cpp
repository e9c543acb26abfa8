#include "apps/ostrane/inputs/settings_value_text.h"

#include "apps/ostrane/inputs/text_util.h"

namespace ostrane::cli {

namespace {

constexpr char kQuote = '"';

bool IsQuoted(std::string_view value) {
  return value.size() >= 2 && value.front() == kQuote && value.back() == kQuote;
}

}  // namespace

std::string QuoteSettingsValue(std::string_view value) {
  // Whatever the reader drops around a value must be kept inside quotes.
  const bool needsQuotes = Trim(value).size() != value.size() || IsQuoted(value);
  if (!needsQuotes) return std::string(value);
  return kQuote + std::string(value) + kQuote;
}

std::string UnquoteSettingsValue(std::string_view value) {
  if (!IsQuoted(value)) return std::string(value);
  return std::string(value.substr(1, value.size() - 2));
}

}  // namespace ostrane::cli
