// ControlSession: one OstraneControl with everything it needs, for one command: the platform
// services, the host, and the control, created in that order and released in the reverse
// order (the control's end closes an open driver while the library still exists).
//
// The control is neither initialised nor restored here: the command decides between InitNew
// and Load.
#pragma once

#include <ostream>

#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/cli_host.h"
#include "apps/ostrane/request_counting_library.h"
#include "control/ostrane_control.h"
#include "driver/lon_driver_library.h"
#include "platform/failure_reason.h"

namespace ostrane::cli {

class ControlSession {
 public:
  ControlSession(CliEnvironment& environment, const ServiceOptions& options)
      : services_(environment.makeServices(options)),
        library_(*services_.library),
        control_(host_, library_, *services_.registry),
        err_(environment.err) {
    // Wireshark needs the frames whole, so the trace alone of our outputs keeps keys.
    if (!options.pcapPath.empty()) environment.err << kPcapKeepsKeys << '\n';
  }
  // A sim driver's state file that its last closing could not write loses what the run did to
  // the simulated devices: the user hears of it.
  ~ControlSession() {
    const auto* ours = dynamic_cast<const driver::LonDriverLibrary*>(services_.library.get());
    if (ours != nullptr && !ours->lastCloseError().empty()) {
      err_ << "ostrane: warning: the simulated devices' state was not saved: "
           << ours->lastCloseError() << '\n';
    }
  }

  static constexpr const char* kPcapKeepsKeys =
      "ostrane: note: --pcap keeps frames whole: on an authenticated channel the trace holds the "
      "key of any Update Domain it carries; keep it private";

  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  OstraneControl& control() { return control_; }
  // The driver library's reason of its last failure; empty when it keeps none.
  std::string DriverFailureReason() const {
    const auto* reason = dynamic_cast<const FailureReason*>(services_.library.get());
    return reason ? reason->LastFailureReason() : std::string();
  }
  // The driver library's notes on frames its channel dropped; empty when it keeps none.
  std::vector<std::string> DriverChannelNotes() const {
    const auto* reason = dynamic_cast<const FailureReason*>(services_.library.get());
    return reason ? reason->LastChannelNotes() : std::vector<std::string>();
  }
  CliHost& host() { return host_; }
  Registry& registry() { return *services_.registry; }
  // Requests sent to devices so far in this session.
  std::int64_t requestsSent() const { return library_.requestsSent(); }

 private:
  ControlServices services_;
  CliHost host_;
  RequestCountingLibrary library_;
  OstraneControl control_;
  std::ostream& err_;
};

}  // namespace ostrane::cli
