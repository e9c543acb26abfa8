// WriteJsonLine: one JSON object on one line, flushed, as every --json output is written.
// Text that is not valid UTF-8 is replaced (U+FFFD) instead of failing the whole line.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>

namespace ostrane::cli {

void WriteJsonLine(std::ostream& out, const nlohmann::ordered_json& object);

}  // namespace ostrane::cli
