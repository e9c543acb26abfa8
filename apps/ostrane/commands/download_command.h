// `ostrane download`: load the image into one device or a batch of devices.
//
// Order of a run: the options are checked and their files read (Neuron ID file, key file,
// settings document); the control is created, then restored from the settings document if one
// was given, else initialised with its defaults; the options then override, each through its
// property; every Neuron ID is written once to the control, so that an ID the control refuses
// stops the run before any device is touched; the settings are saved if asked; then the
// download.
//
// One Neuron ID (or none: the control's own, from the settings document): DownloadDevice opens
// and closes the driver itself; the exit status is its result. Several: the driver is opened
// once with OpenDriver, the devices are loaded one after another in the order given, the driver
// is closed, and a summary follows; the exit status is the result of the first device that
// failed (the order of the list, not of time), or the failure of the driver opening, or 0.
// With --jobs above 1 or several --driver values, a batch loads several devices at once
// (parallel_download.h).
//
// With --service-pin, the device is found instead by its service-pin message (device_search.h),
// once the files are known to be given: its Neuron ID and program ID are shown, a person at the
// terminal confirms (unless --yes), and it is loaded as a single device. No press within --wait,
// two devices pressed at once, or no confirmation: exit status 1, nothing loaded.
//
// A first SIGINT or SIGTERM stops the run (interrupt_watch.h): the download under way ends at
// its next check point with result 28 and the state the device is left in, no further device is
// started, the driver is closed, and the exit status is 130 (SIGINT) or 143 (SIGTERM).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/ostrane/batch/batch_plan.h"
#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/inputs/download_options.h"
#include "apps/ostrane/output/device_outcome.h"
#include "apps/ostrane/output/download_reporter.h"

namespace CLI {
class App;
}

namespace ostrane::cli {

class ControlSession;
class SettingsDocument;
class RunLog;
class InterruptWatch;
class LinkWatch;
class CommissioningReport;

class DownloadCommand {
 public:
  DownloadCommand(CLI::App& parent, CliEnvironment& environment);
  ~DownloadCommand();

  bool Parsed() const;
  // The exit status; throws UsageError for options and files the run cannot use.
  int Run();

 private:
  // A batch with --jobs above 1 or several drivers (parallel_download.h).
  RunOutcome RunParallel(const DownloadOptions& options, std::optional<SettingsDocument>& settings,
                         const std::vector<BatchDevice>& assigned,
                         std::optional<std::int64_t> totalBytes, InterruptWatch& interrupts);
  // After the reporter's end: the report's rows of the devices not started, and the log's
  // summary line.
  void Finish(const RunOutcome& run,
              const std::function<std::string(const std::string&)>& driverOf);
  std::unique_ptr<DownloadReporter> MakeReporter(const DownloadOptions& options) const;
  DeviceOutcome LoadOne(ControlSession& session, DownloadReporter& reporter, RunLog& log,
                        LinkWatch& watch, const std::string& neuronId,
                        std::optional<std::int64_t> totalBytes);

  // The wait for a service pin when --service-pin is given; usage errors for --wait and --yes
  // without it, and for Neuron IDs with it.
  std::optional<std::uint32_t> ServicePinWait(const DownloadOptions& options) const;
  // The Neuron ID of the one device whose pin was pressed, shown and (on a terminal, without
  // --yes) confirmed; nothing otherwise, with the exit status in status.
  std::optional<std::string> PressedDevice(ControlSession& session, const DownloadOptions& options,
                                           std::uint32_t waitMs, int& status);

  // Where each device's outcome goes besides the reporter, for the run under way.
  struct Sinks {
    RunLog* log = nullptr;
    CommissioningReport* report = nullptr;
    SkipCurrent skipCurrent;
  };

  CliEnvironment& environment_;
  Sinks sinks_;
  CLI::App* command_;
  std::unique_ptr<DownloadOptionParser> parser_;
  bool servicePin_ = false;
  std::string wait_;
  bool yes_ = false;
};

}  // namespace ostrane::cli
