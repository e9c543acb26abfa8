#include "platform/quoted_text.h"

namespace ostrane {

std::string QuotedText(std::string_view value, std::size_t most) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string quoted = "'";
  for (const char c : value.substr(0, most)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x";
      quoted += kDigits[byte >> 4];
      quoted += kDigits[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  if (value.size() > most) quoted += "...";
  quoted += '\'';
  return quoted;
}

}  // namespace ostrane
