#include "apps/ostrane/inputs/neuron_id_text.h"

#include <cctype>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/text_util.h"
#include "apps/ostrane/output/quoted_prefix.h"

namespace ostrane::cli {

namespace {

constexpr std::size_t kDigits = 12;

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::optional<std::string> CanonicalNeuronId(std::string_view text) {
  text = Trim(text);
  std::string digits;
  // The kind in use once the first pair is done: 'n' for none, else ':', '-' or ' '.
  char separator = '\0';
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size() || !IsHex(text[i]) || !IsHex(text[i + 1])) return std::nullopt;
    digits += text.substr(i, 2);
    i += 2;
    if (i == text.size()) break;
    const char next = text[i];
    if (IsHex(next)) {
      if (separator != '\0' && separator != 'n') return std::nullopt;
      separator = 'n';
      continue;
    }
    const char kind = IsBlank(next) ? ' ' : next;
    if (kind != ':' && kind != '-' && kind != ' ') return std::nullopt;
    if (separator != '\0' && separator != kind) return std::nullopt;
    separator = kind;
    ++i;
    // Blanks line up columns in ID files: a run of them is one separator.
    if (kind == ' ') {
      while (i < text.size() && IsBlank(text[i])) ++i;
    }
    if (i == text.size()) return std::nullopt;  // a separator must lead to a pair
  }
  if (digits.size() != kDigits) return std::nullopt;
  return digits;
}

std::string RequireNeuronId(std::string_view text, const std::string& origin) {
  if (auto digits = CanonicalNeuronId(text)) return *digits;
  throw UsageError(origin + ": Neuron ID " + QuotedPrefix(text) +
                   " is not 12 hexadecimal digits (byte pairs may be separated by ':', '-' or "
                   "blanks)");
}

}  // namespace ostrane::cli
