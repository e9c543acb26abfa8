/*
 * Serialises one object compactly, replacing invalid UTF-8, then writes a newline and flushes at
 * once.
 */
#include "apps/ostrane/output/json_line.h"

#include <ostream>

namespace ostrane::cli {

void WriteJsonLine(std::ostream& out, const nlohmann::ordered_json& object) {
  out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
      << std::flush;
}

}  // namespace ostrane::cli
