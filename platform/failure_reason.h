// FailureReason: the words behind a bare status code.
//
// A platform service whose calls answer with numbers only (a driver library: "status 3") may
// also implement this interface, so that a host can tell the user why the last call failed: an
// unknown driver with the installed names, the definition file and line, a secret file's mode,
// an address in use. The component never depends on it; hosts ask for it with dynamic_cast and
// do without when a service does not offer it. A reason never holds a secret.
#pragma once

#include <string>
#include <vector>

namespace ostrane {

class FailureReason {
 public:
  virtual ~FailureReason() = default;

  // The reason of the last failure the service keeps one for; empty when there is none (or the
  // call that would have set it succeeded).
  virtual std::string LastFailureReason() const = 0;
  // Why the channel dropped what it received ("2 packets dropped as stale ..."), for a device
  // that seems not to answer; empty when there is nothing to tell.
  virtual std::vector<std::string> LastChannelNotes() const { return {}; }
};

}  // namespace ostrane
