// UtcStamp: the wall-clock time in the one form the log and the commissioning report write,
// "2026-12-13T01:02:03.456Z" (ISO 8601, UTC, milliseconds).
#pragma once

#include <string>

namespace ostrane::cli {

std::string UtcStamp();

}  // namespace ostrane::cli
