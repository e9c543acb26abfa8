#include "apps/ostrane/download_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <string>

#include "apps/ostrane/batch_progress.h"
#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/control_session.h"
#include "apps/ostrane/failure_causes.h"
#include "apps/ostrane/interrupt_watch.h"
#include "apps/ostrane/json_reporter.h"
#include "apps/ostrane/link_watch.h"
#include "apps/ostrane/modelled_channel.h"
#include "apps/ostrane/nxe_data_size.h"
#include "apps/ostrane/output_file_check.h"
#include "apps/ostrane/parallel_download.h"
#include "apps/ostrane/plain_reporter.h"
#include "apps/ostrane/quoted_prefix.h"
#include "apps/ostrane/run_log.h"
#include "apps/ostrane/settings_document.h"
#include "apps/ostrane/terminal_reporter.h"
#include "files/nxe_check.h"

namespace ostrane::cli {

namespace {

// Writes each ID once, so that the control judges all of them before any device is touched;
// the IDs in the order to load.
std::vector<std::string> CheckNeuronIds(const std::vector<NeuronIdEntry>& entries,
                                        OstraneControl& control) {
  std::vector<std::string> ids;
  for (const NeuronIdEntry& entry : entries) {
    try {
      control.put_NeuronId(entry.id);
    } catch (const ControlFailure& failure) {
      throw UsageError(entry.origin + ": Neuron ID " + QuotedPrefix(entry.id) +
                       " refused: " + failure.what());
    }
    ids.push_back(entry.id);
  }
  return ids;
}

// The result names no line of the file; reading the file once more points at the first line
// that fails, the one the download stopped at.
std::string NameBadNxeLine(const std::string& message, const std::string& nxePath) {
  try {
    if (const long line = FirstBadNxeLine(nxePath); line != 0) {
      return message + " (" + nxePath + ":" + std::to_string(line) + ": not a valid record)";
    }
  } catch (const std::exception&) {
    // A file gone since the download leaves the message as the control gave it.
  }
  return message;
}

// A download without these fails at once; the user is told everything that is missing together.
void RequireDownloadSettings(const OstraneControl& control) {
  std::string missing;
  const auto need = [&](bool absent, const char* option) {
    if (absent) missing += (missing.empty() ? "" : ", ") + std::string(option);
  };
  need(control.get_NeuronId().empty(), "--neuron-id (or --neuron-ids-file)");
  need(control.get_xifFullPathName().empty(), "--xif");
  need(control.get_nxeFullPathName().empty(), "--nxe");
  if (!missing.empty()) {
    throw UsageError("missing " + missing +
                     " (give them, or a --settings document that holds them)");
  }
}

// After a signal stopped the run: which one, and how many devices it left alone.
int ReportInterrupt(const InterruptWatch& watch, std::size_t devices, std::size_t loaded,
                    std::ostream& err) {
  err << "ostrane: stopped by " << InterruptWatch::SignalName(watch.signal());
  if (loaded < devices) {
    const std::size_t left = devices - loaded;
    err << "; " << left << (left == 1 ? " device" : " devices") << " not started";
  }
  err << '\n';
  return watch.exitStatus();
}

void SaveSettings(OstraneControl& control, const std::string& path) {
  SettingsDocument saved(path);
  try {
    control.Save(saved);
  } catch (const ControlFailure& failure) {
    throw UsageError(path + ": " + failure.what());
  }
  saved.WriteFile(path, true);
}

// The frames go to the log when it is on, and always to the watch of the link.
FrameObserver WatchFrames(RunLog& log, LinkWatch& watch) {
  return [logFrames = LogFrames(log), &watch](bool outgoing, std::span<const std::uint8_t> frame,
                                              std::chrono::microseconds channelTime) {
    if (logFrames) logFrames(outgoing, frame, channelTime);
    watch.OnFrame(outgoing, channelTime);
  };
}

}  // namespace

DownloadCommand::DownloadCommand(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      command_(parent.add_subcommand(
          "download", "Load the NXE image into one device, or into several one after another")),
      parser_(std::make_unique<DownloadOptionParser>(*command_)) {}

DownloadCommand::~DownloadCommand() = default;

bool DownloadCommand::Parsed() const {
  return command_->parsed();
}

int DownloadCommand::Run() {
  const DownloadOptions options = parser_->Resolve();
  std::optional<SettingsDocument> settings;
  if (options.settingsPath) settings = SettingsDocument::ReadFile(*options.settingsPath);
  if (!options.pcapPath.empty()) CheckOutputFile("--pcap", options.pcapPath);

  RunLog log(environment_.err, options.verbose, options.logPath);
  LinkWatch watch(environment_.clock);
  ControlSession session(environment_,
                         {options.registryRoot.value_or(environment_.defaultRegistryRoot),
                          options.pcapPath, WatchFrames(log, watch)});
  OstraneControl& control = session.control();
  ConfigureControl(options, settings, control);
  std::vector<std::string> ids = CheckNeuronIds(options.neuronIds, control);
  if (!ids.empty()) control.put_NeuronId(ids.front());
  if (options.saveSettingsPath) SaveSettings(control, *options.saveSettingsPath);
  RequireDownloadSettings(control);

  const bool batch = ids.size() > 1;
  if (ids.empty()) ids.push_back(control.get_NeuronId());
  const auto totalBytes = CountNxeDataBytes(control.get_nxeFullPathName());
  InterruptWatch interrupts;
  if (batch && (options.jobs > 1 || options.batchDrivers.size() > 1)) {
    const RunOutcome run =
        RunParallel(options, settings, ids, control.get_driverName(), totalBytes, interrupts);
    if (interrupts.interrupted()) {
      return ReportInterrupt(interrupts, ids.size(), run.devices.size(), environment_.err);
    }
    return run.result;
  }
  const InterruptWatch::Enrolment enrolment(interrupts, control);
  const auto reporter = MakeReporter(options);
  watch.SetListener([&reporter](const LinkWatch& link) {
    reporter->OnLinkWait(link.attempt(), link.secondsWaiting());
  });

  reporter->BeginRun(ids.size());
  RunOutcome run;
  run.batch = batch;
  if (!batch) {
    run.devices.push_back(LoadOne(session, *reporter, log, watch, ids.front(), totalBytes));
    run.result = run.devices.front().result;
    run.message = run.devices.front().message;
    run.causes = run.devices.front().causes;
    reporter->EndRun(run);
    if (interrupts.interrupted()) return ReportInterrupt(interrupts, 1, 1, environment_.err);
    return run.result;
  }

  if (const OstraneResult opened = control.OpenDriver(); opened != OstraneResult_succeed) {
    run.result = opened;
    run.message = control.get_resultString(opened);
    run.driverOpenFailed = true;
    run.causes = ExplainFailure(opened, FailureContextOf(session));
    reporter->EndRun(run);
    return run.result;
  }
  for (const std::string& id : ids) {
    if (interrupts.interrupted()) break;
    control.put_NeuronId(id);
    run.devices.push_back(LoadOne(session, *reporter, log, watch, id, totalBytes));
    if (run.result == OstraneResult_succeed && run.devices.back().result != 0) {
      run.result = run.devices.back().result;
      run.message = run.devices.back().message;
      run.causes = run.devices.back().causes;
    }
  }
  control.CloseDriver();
  reporter->EndRun(run);
  if (interrupts.interrupted()) {
    return ReportInterrupt(interrupts, ids.size(), run.devices.size(), environment_.err);
  }
  return run.result;
}

RunOutcome DownloadCommand::RunParallel(const DownloadOptions& options,
                                        std::optional<SettingsDocument>& settings,
                                        const std::vector<std::string>& ids,
                                        const std::string& driverName,
                                        std::optional<std::int64_t> totalBytes,
                                        InterruptWatch& interrupts) {
  if (!options.pcapPath.empty()) {
    // Every worker has a driver opening of its own: they would all write the one file.
    throw UsageError("--pcap: not with a parallel batch (--jobs above 1 or several --driver)");
  }
  const ServiceOptions services{
      .registryRoot = options.registryRoot.value_or(environment_.defaultRegistryRoot),
      .pcapPath = options.pcapPath};
  const auto drivers =
      options.batchDrivers.empty() ? std::vector<std::string>{driverName} : options.batchDrivers;
  ControlServices catalogue = environment_.makeServices(services);
  const std::vector<BatchDevice> assigned = AssignDrivers(ids, drivers);
  BatchPlan plan(assigned, [&](const std::string& name) {
    return LoadsOneDeviceAtATime(*catalogue.registry, name);
  });
  // A parallel run that cannot be one says so, rather than leave the user to wonder at the time.
  for (const std::string& name : drivers) {
    const auto devices = std::count_if(assigned.begin(), assigned.end(),
                                       [&](const BatchDevice& d) { return d.driverName == name; });
    if (options.jobs > 1 && devices > 1 && LoadsOneDeviceAtATime(*catalogue.registry, name)) {
      environment_.err << "note: driver '" << name
                       << "' loads one device at a time: its devices load one after another, "
                          "whatever --jobs says\n";
    }
  }
  ParallelDownload download(
      environment_, services,
      [&](OstraneControl& control) { ConfigureControl(options, settings, control); }, options.jobs,
      &interrupts);
  if (options.json) {
    JsonReporter reporter(environment_.out, environment_.clock);
    return download.Run(plan, reporter, totalBytes);
  }
  if (!options.quiet && environment_.errIsTerminal) {
    BatchProgress progress(environment_.out, environment_.err, environment_.terminalColumns,
                           environment_.clock);
    return download.Run(plan, progress, totalBytes, &progress);
  }
  PlainReporter reporter(environment_.out, environment_.err, !options.quiet);
  return download.Run(plan, reporter, totalBytes);
}

std::unique_ptr<DownloadReporter> DownloadCommand::MakeReporter(
    const DownloadOptions& options) const {
  if (options.json) {
    return std::make_unique<JsonReporter>(environment_.out, environment_.clock);
  }
  if (!options.quiet && environment_.errIsTerminal) {
    const int columns = environment_.terminalColumns;
    std::function<int()> currentColumns = environment_.currentColumns;
    if (!currentColumns) currentColumns = [columns] { return columns; };
    return std::make_unique<TerminalReporter>(environment_.out, environment_.err,
                                              std::move(currentColumns));
  }
  return std::make_unique<PlainReporter>(environment_.out, environment_.err, !options.quiet);
}

DeviceOutcome DownloadCommand::LoadOne(ControlSession& session, DownloadReporter& reporter,
                                       RunLog& log, LinkWatch& watch, const std::string& neuronId,
                                       std::optional<std::int64_t> totalBytes) {
  ProgressMeter meter(environment_.clock, totalBytes);
  watch.Restart();
  const std::int64_t requestsBefore = session.requestsSent();
  reporter.BeginDevice(neuronId, meter);
  session.host().SetEventListener(
      [&](std::int32_t type, std::int32_t code, const std::string& description) {
        meter.OnEvent(code, description);
        log.Event(type, code, description);
        reporter.OnEvent(type, code, description, meter);
      });
  OstraneResult result = OstraneResult_succeed;
  try {
    result = session.control().DownloadDevice();
  } catch (...) {
    session.host().SetEventListener(nullptr);
    throw;
  }
  session.host().SetEventListener(nullptr);
  std::string message = session.control().get_resultString(result);
  if (result == OstraneResult_errnxeformat) {
    message = NameBadNxeLine(message, session.control().get_nxeFullPathName());
  }
  DeviceOutcome outcome{neuronId,
                        result,
                        message,
                        meter.bytesWritten(),
                        session.requestsSent() - requestsBefore,
                        meter.elapsedSeconds(),
                        ExplainFailure(result, FailureContextOf(session))};
  if (RunsOnModelledClock(session.registry(), session.control().get_driverName())) {
    outcome.channelSeconds = watch.channelSeconds();
  }
  reporter.EndDevice(outcome);
  return outcome;
}

}  // namespace ostrane::cli
