#include "apps/ostrane/quoted_prefix.h"

namespace ostrane::cli {

std::string QuotedPrefix(std::string_view value, std::size_t most) {
  std::string quoted = "'";
  quoted += value.substr(0, most);
  if (value.size() > most) quoted += "...";
  quoted += '\'';
  return quoted;
}

}  // namespace ostrane::cli
