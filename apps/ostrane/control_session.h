// ControlSession: one OstraneControl with everything it needs, for one command: the platform
// services, the host, and the control, created in that order and released in the reverse
// order (the control's end closes an open driver while the library still exists).
//
// The control is neither initialised nor restored here: the command decides between InitNew
// and Load.
#pragma once

#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/cli_host.h"
#include "control/ostrane_control.h"
#include "platform/failure_reason.h"

namespace ostrane::cli {

class ControlSession {
 public:
  ControlSession(CliEnvironment& environment, const ServiceOptions& options)
      : services_(environment.makeServices(options)),
        control_(host_, *services_.library, *services_.registry) {}

  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  OstraneControl& control() { return control_; }
  // The driver library's reason of its last failure; empty when it keeps none.
  std::string DriverFailureReason() const {
    const auto* reason = dynamic_cast<const FailureReason*>(services_.library.get());
    return reason ? reason->LastFailureReason() : std::string();
  }
  CliHost& host() { return host_; }

 private:
  ControlServices services_;
  CliHost host_;
  OstraneControl control_;
};

}  // namespace ostrane::cli
