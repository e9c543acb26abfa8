// ostrane-device: simulated Neuron devices answering on an IP-852 channel, for rehearsals and
// for tests across process boundaries (docs/ip852.md); with --usb-pty, behind an emulated USB
// network interface on a pseudo-terminal instead (docs/usb.md), announced by the line
// "usb-pty PATH" on stdout.
//
// Prints "listening on ADDR:PORT" on stdout once the socket is bound, logs the frames on stderr,
// and stops cleanly on SIGINT or SIGTERM: it then writes the memory dump if asked and a summary
// of its counters on stderr. Exit status 0 after such a stop, 1 when it cannot start, 64 for a
// bad command line.
//
// SIGUSR1 ends the faults the definitions gave the devices (a device that went silent answers
// again) and is acknowledged with "faults cleared" on stdout: a rehearsal can let a download fail
// on a device and then show the next one succeed on the same device, as it was left. SIGUSR2
// presses the service pin of every device (on IP-852 only), acknowledged with "service pins
// pressed" on stdout.
#include <signal.h>

#include <ctime>
#include <initializer_list>
#include <iostream>

#include "apps/ostrane-device/device_host.h"
#include "apps/ostrane-device/device_options.h"
#include "apps/ostrane-device/usb_pty_host.h"

namespace {

// The signals are blocked and looked for between frames, so no handler and no flag shared with
// one is needed: the serving loop asks at least every 50 ms, whatever traffic arrives.
class PendingSignals {
 public:
  explicit PendingSignals(std::initializer_list<int> signals) {
    sigemptyset(&set_);
    for (int signal : signals) sigaddset(&set_, signal);
    sigprocmask(SIG_BLOCK, &set_, nullptr);
  }
  bool Arrived() const {
    const timespec now{0, 0};
    return sigtimedwait(&set_, nullptr, &now) > 0;
  }

 private:
  sigset_t set_;
};

int ServeUsbPty(const ostrane::device::DeviceOptions& options, const PendingSignals& stop,
                const PendingSignals& clearFaults) {
  using namespace ostrane::device;
  std::string error;
  const auto host = UsbPtyHost::Create(options, error);
  if (!host) {
    std::cerr << "ostrane-device: " << error << '\n';
    return kExitSetupFailed;
  }
  std::cout << "usb-pty " << host->slavePath() << std::endl;
  host->Serve([&] {
    if (clearFaults.Arrived()) {
      host->ClearFaults();
      std::cout << "faults cleared" << std::endl;
    }
    return stop.Arrived();
  });
  int status = 0;
  if (!options.dumpMemoryFile.empty() && !host->DumpMemory(options.dumpMemoryFile, error)) {
    std::cerr << "ostrane-device: " << error << '\n';
    status = kExitSetupFailed;
  }
  host->Summary(std::cerr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrane::device;
  const PendingSignals stop{SIGINT, SIGTERM};
  const PendingSignals clearFaults{SIGUSR1};
  const PendingSignals pressPins{SIGUSR2};
  const auto parsed = ParseDeviceOptions(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const DeviceOptions& options = std::get<DeviceOptions>(parsed);

  std::string error;
  if (options.usbPty) return ServeUsbPty(options, stop, clearFaults);
  const auto host = DeviceHost::Create(options, error);
  if (!host) {
    std::cerr << "ostrane-device: " << error << '\n';
    return kExitSetupFailed;
  }
  std::cout << "listening on " << host->channel().localEndpoint().ToString() << std::endl;

  const auto stopRequested = [&] {
    if (clearFaults.Arrived()) {
      host->ClearFaults();
      std::cout << "faults cleared" << std::endl;
    }
    if (pressPins.Arrived()) {
      host->PressServicePins();
      std::cout << "service pins pressed" << std::endl;
    }
    return stop.Arrived();
  };
  host->Serve(stopRequested, options.quiet ? nullptr : &std::cerr);

  int status = 0;
  if (!options.dumpMemoryFile.empty() && !host->DumpMemory(options.dumpMemoryFile, error)) {
    std::cerr << "ostrane-device: " << error << '\n';
    status = kExitSetupFailed;
  }
  host->Summary(std::cerr);
  return status;
}
