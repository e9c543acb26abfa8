// The `ostrane` command: the process's streams and clock, the driver catalogue and the default
// settings document in the user's configuration folder, and our LonWorks driver library.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "apps/ostrane/cli_app.h"
#include "apps/ostrane/inputs/user_config_folder.h"
#include "driver/lon_driver_library.h"
#include "platform/directory_registry.h"

namespace {

constexpr const char* kSimDriverKey = "HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/sim";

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

// "y" or "yes" from the terminal; anything else, or the end of the input, is no.
bool ConfirmOnTerminal(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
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
  const auto configFolder =
      ostrane::cli::UserConfigFolder([](const char* name) { return std::getenv(name); });
  ostrane::cli::CliEnvironment environment{std::cout,
                                           std::cerr,
                                           terminal,
                                           terminal ? TerminalColumns() : 80,
                                           ostrane::cli::DefaultRegistryRoot(configFolder),
                                           MonotonicSeconds,
                                           MakeServices,
                                           TerminalColumns,
                                           ostrane::cli::DefaultSettingsPath(configFolder),
                                           {}};
  if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
    environment.confirm = ConfirmOnTerminal;
  }
  return ostrane::cli::RunCli(argc, argv, environment);
}
