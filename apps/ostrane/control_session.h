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

namespace ostrane::cli {

class ControlSession {
 public:
  ControlSession(CliEnvironment& environment, const ServiceOptions& options)
      : services_(environment.makeServices(options)),
        control_(host_, *services_.library, *services_.registry) {}

  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  OstraneControl& control() { return control_; }
  CliHost& host() { return host_; }

 private:
  ControlServices services_;
  CliHost host_;
  OstraneControl control_;
};

}  // namespace ostrane::cli
