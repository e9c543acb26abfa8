// The tool's exit statuses besides the control's result codes, and UsageError, the one failure
// type the commands throw for what the user got wrong.
//
// A UsageError's text is one line naming the culprit ("--retries: value 'x' is not a number",
// "site.conf:3: unknown key 'x'"); RunCli prints it after "ostrane: " and exits with kExitUsage.
// The text never holds the authentication key.
#pragma once

#include <stdexcept>

namespace ostrane::cli {

inline constexpr int kExitSuccess = 0;
// A bad command line, or a file named on it that cannot be read, written or understood.
inline constexpr int kExitUsage = 64;
// The control failed in a way it does not express as a result code (a fault of the driver
// library or the registry); the text of the failure is printed.
inline constexpr int kExitFault = 70;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ostrane::cli
