// Finding devices through the control's DiscoverDevices, as `discover` and `download
// --service-pin` both do: the bounds of the wait options, the request to press a service pin
// when a person at a terminal is the one to press it, and the lines that say why a search
// failed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "apps/ostrane/cli_environment.h"
#include "engine/device_discovery.h"
#include "engine/ostrane_result.h"

namespace ostrane {
class OstraneControl;
}

namespace ostrane::cli {

class ControlSession;

// A week: longer waits are mistakes, and the milliseconds must fit the library's 32 bits.
inline constexpr std::int32_t kLongestWaitMs = 7 * 24 * 3600 * 1000;
inline constexpr std::uint32_t kDefaultServicePinWaitMs = 60000;
// Added to the waits for the status queries that follow them.
inline constexpr std::uint32_t kDefaultStatusTimeMs = 30000;

// The value of an integer option from least to most; a usage error otherwise.
std::uint32_t BoundedOption(const std::string& option, const std::string& text, std::int32_t least,
                            std::int32_t most);

// Runs the search. With a service pin and a terminal on stderr, first asks for the press; on a
// failure, the result line ("ostrane: COMMAND: result N: ...") and its causes go to stderr.
OstraneResult SearchDevices(ControlSession& session, CliEnvironment& environment,
                            const DiscoveryOptions& discovery, const std::string& command);

// The line that says nothing was found, and the hints why, on err.
void ReportNothingFound(std::ostream& err, ControlSession& session,
                        const DiscoveryOptions& discovery, const std::string& command);

}  // namespace ostrane::cli
