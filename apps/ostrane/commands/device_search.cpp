#include "apps/ostrane/commands/device_search.h"

#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/commands/discover_command.h"
#include "apps/ostrane/control_session.h"
#include "apps/ostrane/inputs/download_options.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/quoted_prefix.h"

namespace ostrane::cli {

std::uint32_t BoundedOption(const std::string& option, const std::string& text, std::int32_t least,
                            std::int32_t most) {
  const std::int32_t value = ParseIntegerOption(option, text);
  if (value < least || value > most) {
    throw UsageError(option + ": value " + QuotedPrefix(text) + " is not from " +
                     std::to_string(least) + " to " + std::to_string(most));
  }
  return static_cast<std::uint32_t>(value);
}

OstraneResult SearchDevices(ControlSession& session, CliEnvironment& environment,
                            const DiscoveryOptions& discovery, const std::string& command) {
  OstraneControl& control = session.control();
  // Without a word, a silent terminal for up to a minute looks like a hung tool.
  if (discovery.servicePin && environment.errIsTerminal) {
    environment.err << "ostrane: " << command << ": listening on driver '"
                    << control.get_driverName() << "' for up to " << discovery.waitMs / 1000.0
                    << " s: press the service pin now\n"
                    << std::flush;
  }
  const OstraneResult result = control.DiscoverDevices(discovery);
  if (result == OstraneResult_succeed) return result;
  environment.err << "ostrane: " << command << ": result " << result << ": "
                  << (result == OstraneResult_genericdownloaderror
                          ? control.get_discoveryErrorString()
                          : control.get_extendedResultString(result))
                  << '\n';
  FailureContext context = FailureContextOf(session);
  context.dryRun = true;
  for (const std::string& cause : ExplainFailure(result, context)) {
    environment.err << "  " << cause << '\n';
  }
  return result;
}

void ReportNothingFound(std::ostream& err, ControlSession& session,
                        const DiscoveryOptions& discovery, const std::string& command) {
  const OstraneControl& control = session.control();
  err << "ostrane: " << command << ": no device "
      << (discovery.servicePin ? "sent its service-pin message" : "answered") << " within "
      << discovery.waitMs << " ms on driver '" << control.get_driverName() << "'\n";
  for (const std::string& hint : NothingFoundHints(session, discovery.servicePin)) {
    err << "  " << hint << '\n';
  }
}

}  // namespace ostrane::cli
