// The `ostrane` command: the process's streams and clock, the driver catalogue in a directory
// of the user's configuration, and our LonWorks driver library on it.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "apps/ostrane/cli_app.h"
#include "driver/lon_driver_library.h"
#include "platform/directory_registry.h"

namespace {

constexpr const char* kSimDriverKey = "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/sim";

// $XDG_CONFIG_HOME/ostrane/registry, else ~/.config/ostrane/registry, else (no home at all) a
// directory of that name below the current one.
std::string DefaultRegistryRoot() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    return std::string(config) + "/ostrane/registry";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/ostrane/registry";
  }
  return ".ostrane/registry";
}

// Asked at each redraw of the progress line, so that a resized window (SIGWINCH) is followed
// without a signal handler.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

double MonotonicSeconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

ostrane::cli::ControlServices MakeServices(const ostrane::cli::ServiceOptions& options) {
  ostrane::cli::ControlServices services;
  auto registry = std::make_unique<ostrane::DirectoryRegistry>(options.registryRoot);
  registry->AddBuiltInKey(kSimDriverKey);
  ostrane::driver::DriverOptions driverOptions;
  driverOptions.pcapPath = options.pcapPath;
  driverOptions.frameObserver = options.frameObserver;
  driverOptions.sharedChannels = options.sharedChannels;
  if (options.linkTrace) {
    driverOptions.linkObserver = [trace = options.linkTrace](bool outgoing,
                                                             const ostrane::lon::LdvFrame& frame,
                                                             ostrane::lon::Micros /*linkTime*/) {
      trace(outgoing, frame.Describe());
    };
  }
  services.library = ostrane::driver::MakeLonDriverLibrary(*registry, driverOptions);
  services.registry = std::move(registry);
  return services;
}

}  // namespace

// A terminal that cannot move the cursor (TERM=dumb, as in editors' shells) gets the plain
// event lines: the progress line needs its escape sequences.
bool CapableTerminal() {
  if (isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string(term) != "dumb";
}

int main(int argc, char** argv) {
  const bool terminal = CapableTerminal();
  ostrane::cli::CliEnvironment environment{std::cout,
                                           std::cerr,
                                           terminal,
                                           terminal ? TerminalColumns() : 80,
                                           DefaultRegistryRoot(),
                                           MonotonicSeconds,
                                           MakeServices,
                                           TerminalColumns};
  return ostrane::cli::RunCli(argc, argv, environment);
}
