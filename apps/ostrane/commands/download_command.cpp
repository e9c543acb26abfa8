/*
 * Implements the download subcommand. The constructor adds --service-pin, --wait and --yes next to
 * the options that DownloadOptionParser registers. Run resolves the options, merges resumed IDs,
 * builds a ControlSession, configures the control, checks each Neuron ID and the required files,
 * and then takes one of three paths: a single device through LoadOne, a serial batch over one
 * driver opening, or a parallel batch through RunParallel. Run fills sinks_ before any path, and
 * LoadOne, RunParallel and Finish read it. Each path ends with Finish and then the interrupt
 * check, which can replace the exit status.
 */
#include "apps/ostrane/commands/download_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <string>

#include "apps/ostrane/batch/batch_progress.h"
#include "apps/ostrane/batch/parallel_download.h"
#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/commands/device_search.h"
#include "apps/ostrane/commands/discover_command.h"
#include "apps/ostrane/control_session.h"
#include "apps/ostrane/inputs/local_settings_check.h"
#include "apps/ostrane/inputs/nxe_data_size.h"
#include "apps/ostrane/inputs/run_settings.h"
#include "apps/ostrane/inputs/settings_document.h"
#include "apps/ostrane/interrupt_watch.h"
#include "apps/ostrane/modelled_channel.h"
#include "apps/ostrane/output/commissioning_report.h"
#include "apps/ostrane/output/device_outcome.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/json_line.h"
#include "apps/ostrane/output/json_reporter.h"
#include "apps/ostrane/output/link_watch.h"
#include "apps/ostrane/output/output_file_check.h"
#include "apps/ostrane/output/plain_reporter.h"
#include "apps/ostrane/output/quoted_prefix.h"
#include "apps/ostrane/output/run_log.h"
#include "apps/ostrane/output/terminal_reporter.h"
#include "apps/ostrane/output/utc_stamp.h"

namespace ostrane::cli {

namespace {

// Writes each ID once, so that the control judges all of them before any device is touched;
// the IDs in the order to load.
std::vector<std::string> CheckNeuronIds(const std::vector<NeuronIdEntry>& entries,
                                        OstraneControl& control) {
  std::vector<std::string> ids;
  for (const NeuronIdEntry& entry : entries) {
    try {
      // put_NeuronId is the check: a refusal arrives as ControlFailure and becomes a UsageError
      // that names the entry's origin. Afterwards the control holds the last accepted ID, which is
      // why Run writes the first one back.
      control.put_NeuronId(entry.id);
    } catch (const ControlFailure& failure) {
      throw UsageError(entry.origin + ": Neuron ID " + QuotedPrefix(entry.id) +
                       " refused: " + failure.what());
    }
    // Only IDs the control accepted are kept, in the order of entries; duplicates pass here,
    // because Run has already refused them unless they are allowed.
    ids.push_back(entry.id);
  }
  return ids;
}

// A download without these fails at once; the user is told everything that is missing together.
// A device found by its service pin needs no Neuron ID beforehand.
void RequireDownloadSettings(const OstraneControl& control, bool servicePin) {
  // The names are joined with commas: with no driver and no XIF, for example, the message reads
  // "missing --driver, --xif (...)".
  std::string missing;
  const auto need = [&](bool absent, const char* option) {
    if (absent) missing += (missing.empty() ? "" : ", ") + std::string(option);
  };
  need(control.get_driverName().empty(), "--driver");
  // With --service-pin the Neuron ID check is skipped, because PressedDevice supplies the ID after
  // this check.
  need(!servicePin && control.get_NeuronId().empty(), "--neuron-id (or --neuron-ids-file)");
  need(control.get_xifFullPathName().empty(), "--xif");
  need(control.get_nxeFullPathName().empty(), "--nxe");
  if (!missing.empty()) {
    throw UsageError("missing " + missing +
                     " (give them, or a --settings document that holds them)");
  }
}

// After a signal stopped the run: which one, and which devices it left alone.
int ReportInterrupt(const InterruptWatch& watch, const RunOutcome& run, std::ostream& err) {
  err << "ostrane: stopped by " << InterruptWatch::SignalName(watch.signal());
  // The count picks the noun: 1 gives "1 device not started:", 3 gives "3 devices not started:",
  // each followed by the IDs.
  if (const std::size_t left = run.notStarted.size(); left > 0) {
    err << "; " << left << (left == 1 ? " device" : " devices") << " not started:";
    for (const std::string& id : run.notStarted) err << ' ' << id;
  }
  err << '\n';
  // The status is the signal's, not the run's result, so an interrupted run exits this way even
  // when a device failed.
  return watch.exitStatus();
}

// The devices of ids from the first one not loaded on, as not started for reason.
void MarkNotStarted(RunOutcome& run, const std::vector<std::string>& ids, std::size_t from,
                    const std::string& reason) {
  // from is the index of the first ID not loaded. With 5 IDs and from 3, ids[3] and ids[4] are
  // marked. When from equals ids.size(), nothing is added and the reason is left unchanged.
  for (std::size_t i = from; i < ids.size(); ++i) run.notStarted.push_back(ids[i]);
  if (from < ids.size()) run.notStartedReason = reason;
}

// The IDs of a previous report that are left to do join those given; a report with nothing
// left is a run with nothing to do.
std::vector<NeuronIdEntry> WithResumedIds(const DownloadOptions& options) {
  std::vector<NeuronIdEntry> entries = options.neuronIds;
  // Without --resume the given IDs stand as they are, and they may be empty.
  if (options.resumePath.empty()) return entries;
  std::vector<NeuronIdEntry> left = ReadResumeList(options.resumePath);
  // The run is refused only when both lists are empty; resumed IDs are appended after the given
  // ones, so the given ones load first.
  if (left.empty() && entries.empty()) {
    throw UsageError("--resume: " + options.resumePath +
                     ": every device is done or current; nothing to resume");
  }
  for (NeuronIdEntry& entry : left) entries.push_back(std::move(entry));
  return entries;
}

void SaveSettings(OstraneControl& control, const std::string& path) {
  SettingsDocument saved(path);
  try {
    // A ControlFailure while saving becomes a UsageError prefixed with the path, and no file is
    // written.
    control.Save(saved);
  } catch (const ControlFailure& failure) {
    throw UsageError(path + ": " + failure.what());
  }
  saved.WriteFile(path, true);
}

// The frames go to the log when it is on, and always to the watch of the link.
FrameObserver WatchFrames(RunLog& log, LinkWatch& watch) {
  // The logging observer may be empty when the log is off, so it is tested on each frame, while
  // the link watch gets every frame. watch is captured by reference and must outlive whoever holds
  // this observer.
  return [logFrames = LogFrames(log), &watch](bool outgoing, std::span<const std::uint8_t> frame,
                                              std::chrono::microseconds channelTime) {
    if (logFrames) logFrames(outgoing, frame, channelTime);
    watch.OnFrame(outgoing, channelTime);
  };
}

// A parallel run that cannot be one says so, rather than leave the user to wonder at the time.
void NoteSerialDrivers(std::ostream& err, int jobs, const std::vector<BatchDevice>& assigned,
                       Registry& registry) {
  // Each driver name is judged and noted at most once, however many devices it has.
  std::vector<std::string> noted;
  for (const BatchDevice& device : assigned) {
    const std::string& name = device.driverName;
    if (std::find(noted.begin(), noted.end(), name) != noted.end()) continue;
    noted.push_back(name);
    // The note appears only when --jobs is above 1 and the driver has more than one device; a
    // driver with a single device loses nothing by being serial.
    const auto devices = std::count_if(assigned.begin(), assigned.end(),
                                       [&](const BatchDevice& d) { return d.driverName == name; });
    if (jobs > 1 && devices > 1 && LoadsOneDeviceAtATime(registry, name)) {
      err << "note: driver '" << name
          << "' loads one device at a time: its devices load one after another, "
             "whatever --jobs says\n";
    }
  }
}

}  // namespace

// Member order matters here: command_ is initialised before parser_, which registers the shared
// download options on it.
DownloadCommand::DownloadCommand(CLI::App& parent, CliEnvironment& environment)
    : environment_(environment),
      command_(parent.add_subcommand(
          "download",
          "Load the NXE image into one device, or a batch of devices (--jobs N at once, "
          "through one or several drivers)")),
      parser_(std::make_unique<DownloadOptionParser>(*command_)) {
  // These flags are only stored here; ServicePinWait checks how they combine with the other
  // options.
  command_->add_flag("--service-pin", servicePin_,
                     "Load the device whose service pin is pressed (instead of --neuron-id)");
  command_
      ->add_option("--wait", wait_,
                   "With --service-pin: milliseconds to wait for the press (default 60000)")
      ->type_name("MS");
  command_->add_flag("--yes", yes_,
                     "With --service-pin: load the device without asking on the terminal");
}

DownloadCommand::~DownloadCommand() = default;

bool DownloadCommand::Parsed() const {
  return command_->parsed();
}

int DownloadCommand::Run() {
  DownloadOptions options = parser_->Resolve();
  // Resumed IDs are merged before the duplicate check, so a resumed ID that repeats a given one is
  // caught as well.
  options.neuronIds = WithResumedIds(options);
  if (!options.allowDuplicates) RefuseDuplicateNeuronIds(options.neuronIds);
  // ServicePinWait runs after the merge, so a --resume list counts as Neuron IDs and is refused
  // together with --service-pin.
  const std::optional<std::uint32_t> pinWaitMs = ServicePinWait(options);
  RunLog log(environment_.err, options.verbose, options.logPath, options.logAppend);
  std::optional<SettingsDocument> settings =
      ReadRunSettings(options.settingsPath, environment_.defaultSettingsPath, log);
  // The capture file is checked before the session opens anything that would write to it.
  if (!options.pcapPath.empty()) CheckOutputFile("--pcap", options.pcapPath);

  // watch is declared before session, so it outlives the session whose frame observer refers to
  // it.
  LinkWatch watch(environment_.clock);
  ControlSession session(environment_,
                         {options.registryRoot.value_or(environment_.defaultRegistryRoot),
                          options.pcapPath, WatchFrames(log, watch), LogLinkMessages(log)});
  OstraneControl& control = session.control();
  ConfigureControl(options, settings, control);
  std::vector<std::string> ids = CheckNeuronIds(options.neuronIds, control);
  // Makes the first ID, in the order given, the control's current one; the single-device path
  // relies on this, and so does the check that follows.
  if (!ids.empty()) control.put_NeuronId(ids.front());
  // Settings are saved before the required-settings check, so a document can be written even when
  // the download itself cannot start.
  if (options.saveSettingsPath) SaveSettings(control, *options.saveSettingsPath);
  RequireDownloadSettings(control, servicePin_);
  CheckLocalSettings(control);

  if (servicePin_) {
    int status = kExitSuccess;
    // On failure, status receives the exit status to return: the search's result, or
    // kExitNothingFound.
    const std::optional<std::string> pressed = PressedDevice(session, options, *pinWaitMs, status);
    if (!pressed) return status;
    control.put_NeuronId(*pressed);
    ids = {*pressed};
  }
  // batch is judged before the fallback below, so a run with no IDs, using the control's own ID,
  // is a single device.
  const bool batch = ids.size() > 1;
  if (ids.empty()) ids.push_back(control.get_NeuronId());
  const auto totalBytes = CountNxeDataBytes(control.get_nxeFullPathName());
  std::optional<CommissioningReport> report;
  // The report is opened only with a report path; the NXE file's hash is computed once, here.
  if (!options.reportPath.empty()) {
    const std::string nxe = control.get_nxeFullPathName();
    report.emplace(options.reportPath,
                   ReportFiles{control.get_xifFullPathName(), nxe, FileSha256(nxe)});
  }
  // With --verify a device is current only when its memory, read back, holds the image: its
  // program ID alone is never taken for the image's bytes.
  sinks_ = {&log, report ? &*report : nullptr, {options.skipCurrent, options.verifyImage}};
  // sinks_ now points at log and report, which are locals of Run, so it holds only while Run is
  // under way.
  InterruptWatch interrupts;
  // A batch with --jobs 1 and a single driver is not parallel; it takes the serial path below.
  if (batch && (options.jobs > 1 || options.batchDrivers.size() > 1)) {
    const std::vector<BatchDevice> assigned = AssignDrivers(
        ids, options.batchDrivers.empty() ? std::vector<std::string>{control.get_driverName()}
                                          : options.batchDrivers);
    const RunOutcome run = RunParallel(options, settings, assigned, totalBytes, interrupts);
    // Finish needs each not-started device's driver for its report row; here it is looked up by
    // Neuron ID among the assignments.
    Finish(run, [&](const std::string& id) {
      return std::find_if(assigned.begin(), assigned.end(),
                          [&](const BatchDevice& d) { return d.neuronId == id; })
          ->driverName;
    });
    // The interrupt check follows Finish, so the report and the log are complete before the
    // signal's status replaces the run's result.
    if (interrupts.interrupted()) return ReportInterrupt(interrupts, run, environment_.err);
    return run.result;
  }
  const std::string driverName = control.get_driverName();
  const auto driverOf = [&driverName](const std::string&) { return driverName; };
  const InterruptWatch::Enrolment enrolment(interrupts, control);
  const auto reporter = MakeReporter(options);
  // Link waits are passed on to the reporter while a device loads.
  watch.SetListener([&reporter](const LinkWatch& link) {
    reporter->OnLinkWait(link.attempt(), link.secondsWaiting());
  });

  reporter->BeginRun(ids.size());
  RunOutcome run;
  run.batch = batch;
  // A single device skips OpenDriver, because DownloadDevice opens and closes the driver itself;
  // the run takes its result, message and causes from that device.
  if (!batch) {
    run.devices.push_back(LoadOne(session, *reporter, log, watch, ids.front(), totalBytes));
    run.result = run.devices.front().result;
    run.message = run.devices.front().message;
    run.causes = run.devices.front().causes;
    reporter->EndRun(run);
    Finish(run, driverOf);
    if (interrupts.interrupted()) return ReportInterrupt(interrupts, run, environment_.err);
    return run.result;
  }

  // A batch opens the driver once. If the opening fails, every ID is marked not started from index
  // 0, and the exit status is the opening's result.
  if (const OstraneResult opened = control.OpenDriver(); opened != OstraneResult_succeed) {
    run.result = opened;
    run.message = control.get_extendedResultString(opened);
    run.driverOpenFailed = true;
    run.causes = ExplainFailure(opened, FailureContextOf(session));
    MarkNotStarted(run, ids, 0, "stopped after a fatal batch error: the driver did not open");
    reporter->EndRun(run);
    Finish(run, driverOf);
    return run.result;
  }
  for (const std::string& id : ids) {
    // The check comes before each device, so no device starts after a signal; the one under way
    // ends at its own check point.
    if (interrupts.interrupted()) break;
    control.put_NeuronId(id);
    run.devices.push_back(LoadOne(session, *reporter, log, watch, id, totalBytes));
    // Only the first failure in list order is kept: if A succeeds, B fails with r1 and C fails
    // with r2, the run's result is r1.
    if (run.result == OstraneResult_succeed && run.devices.back().result != 0) {
      run.result = run.devices.back().result;
      run.message = run.devices.back().message;
      run.causes = run.devices.back().causes;
    }
  }
  control.CloseDriver();
  // One outcome is pushed per loaded ID, so devices.size() is the index of the first ID not
  // loaded; after a full loop nothing is marked.
  MarkNotStarted(run, ids, run.devices.size(), "interrupted");
  reporter->EndRun(run);
  Finish(run, driverOf);
  if (interrupts.interrupted()) return ReportInterrupt(interrupts, run, environment_.err);
  return run.result;
}

std::optional<std::uint32_t> DownloadCommand::ServicePinWait(const DownloadOptions& options) const {
  if (!servicePin_) {
    // --wait and --yes mean something only for a service-pin search, so they are refused without
    // it.
    if (!wait_.empty()) throw UsageError("--wait: only with --service-pin");
    if (yes_) throw UsageError("--yes: only with --service-pin");
    return std::nullopt;
  }
  // neuronIds already includes the resumed IDs at this point.
  if (!options.neuronIds.empty()) {
    throw UsageError(
        "--service-pin: the device to load is the one whose pin is pressed; give no "
        "--neuron-id, --neuron-ids-file or --resume");
  }
  if (wait_.empty()) return kDefaultServicePinWaitMs;
  // An explicit wait must lie between 0 and kLongestWaitMs.
  return BoundedOption("--wait", wait_, 0, kLongestWaitMs);
}

std::optional<std::string> DownloadCommand::PressedDevice(ControlSession& session,
                                                          const DownloadOptions& options,
                                                          std::uint32_t waitMs, int& status) {
  OstraneControl& control = session.control();
  DiscoveryOptions discovery;
  discovery.servicePin = true;
  discovery.waitMs = waitMs;
  // The whole search is bounded by the wait plus the time for status queries, capped at twice
  // kLongestWaitMs. The sum is computed in 64 bits so that it cannot wrap before the cap applies.
  discovery.timeoutMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{waitMs} + kDefaultStatusTimeMs, std::uint64_t{2} * kLongestWaitMs));
  // One more than the one to load, so that two pins pressed at once are told apart from one.
  discovery.mostDevices = 2;
  status = SearchDevices(session, environment_, discovery, "download");
  if (status != OstraneResult_succeed) return std::nullopt;
  const std::vector<DiscoveredDevice>& devices = control.get_discoveredDevices();
  if (devices.empty()) {
    ReportNothingFound(environment_.err, session, discovery, "download");
    status = kExitNothingFound;
    return std::nullopt;
  }
  // The first two IDs are shown, and "..." is added when the limit of two was reached, since more
  // devices may have sent the message.
  if (devices.size() > 1) {
    environment_.err << "ostrane: download: more than one device sent its service-pin message ("
                     << devices[0].neuronId << ", " << devices[1].neuronId
                     << (control.get_discoveryLimits().mostDevicesReached ? ", ..." : "")
                     << "); nothing loaded: press one pin only\n";
    status = kExitNothingFound;
    return std::nullopt;
  }
  const DiscoveredDevice& device = devices.front();
  if (options.json) {
    nlohmann::ordered_json pressed;
    pressed["device"] = device.neuronId;
    pressed["programID"] = device.programId;
    // With --json, the pressed device appears as one JSON line under the key servicePin.
    WriteJsonLine(environment_.out, nlohmann::ordered_json{{"servicePin", pressed}});
  } else {
    environment_.out << "Service pin: Neuron ID " << device.neuronId << ", program ID "
                     << device.programId << '\n';
  }
  // The flush makes the device appear on stdout before the confirmation prompt.
  environment_.out << std::flush;
  // Confirmation is asked only without --yes and when the environment supplies a confirm function;
  // without one, the device is loaded without asking.
  if (!yes_ && environment_.confirm &&
      !environment_.confirm("Load " + control.get_nxeFullPathName() + " into device " +
                            device.neuronId + "?")) {
    environment_.err << "ostrane: download: device " << device.neuronId
                     << " not loaded (not confirmed)\n";
    status = kExitNothingFound;
    return std::nullopt;
  }
  return device.neuronId;
}

void DownloadCommand::Finish(const RunOutcome& run,
                             const std::function<std::string(const std::string&)>& driverOf) {
  // Only devices that were not started get rows here; the other devices' rows were written as each
  // one ended.
  if (sinks_.report != nullptr) {
    for (const std::string& id : run.notStarted) {
      sinks_.report->NotStarted(id, driverOf(id), run.notStartedReason);
    }
  }
  // The log gets one summary line per run, on every path.
  if (sinks_.log != nullptr) sinks_.log->Note(LogSummaryLine(run));
}

RunOutcome DownloadCommand::RunParallel(const DownloadOptions& options,
                                        std::optional<SettingsDocument>& settings,
                                        const std::vector<BatchDevice>& assigned,
                                        std::optional<std::int64_t> totalBytes,
                                        InterruptWatch& interrupts) {
  if (!options.pcapPath.empty()) {
    // Every worker has a driver opening of its own: they would all write the one file.
    throw UsageError("--pcap: not with a parallel batch (--jobs above 1 or several --driver)");
  }
  const ServiceOptions services{
      .registryRoot = options.registryRoot.value_or(environment_.defaultRegistryRoot),
      .pcapPath = options.pcapPath};
  // The catalogue supplies a registry of its own, so drivers can be judged apart from the
  // session's control.
  ControlServices catalogue = environment_.makeServices(services);
  BatchPlan plan(assigned, [&](const std::string& name) {
    return LoadsOneDeviceAtATime(*catalogue.registry, name);
  });
  NoteSerialDrivers(environment_.err, options.jobs, assigned, *catalogue.registry);
  BatchHooks hooks{sinks_.log, nullptr, sinks_.skipCurrent.on, sinks_.report != nullptr,
                   sinks_.skipCurrent.compareMemory};
  if (sinks_.report != nullptr) {
    // Each device that ends in a worker writes its report row as it ends, as LoadOne does in the
    // serial path.
    hooks.ended = [report = sinks_.report](const DeviceOutcome& outcome) {
      report->Device(outcome);
    };
  }
  ParallelDownload download(
      environment_, services,
      [&](OstraneControl& control) { ConfigureControl(options, settings, control); }, options.jobs,
      &interrupts, std::move(hooks));
  // The choice of reporter follows MakeReporter: JSON first, then a progress display when stderr
  // is a terminal and the run is not quiet, else plain text.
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
    // Without a way to measure the terminal again, the width taken at start is used throughout.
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
  // Restarting the watch per device means link waits are counted for this device alone.
  watch.Restart();
  // The count of requests already sent is recorded, so the outcome can tell how many this device
  // took.
  DeviceRun run{neuronId, UtcStamp(), session.requestsSent()};
  reporter.BeginDevice(neuronId, meter);
  std::optional<DeviceOutcome> outcome;
  // The device is read first only when skip-current or the report needs its state; an outcome
  // returned here means the device is not loaded.
  if (sinks_.skipCurrent.on || sinks_.report != nullptr) {
    outcome = ReadBeforeLoading(session, run, sinks_.skipCurrent);
  }
  if (!outcome) {
    // The listener refers to locals of LoadOne, so it is removed on both the normal path and the
    // exception path before they go out of scope.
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
    outcome = MakeDeviceOutcome(session, run, result, meter, watch);
  }
  // Every outcome, whether loaded or skipped, goes to the log, then to the report, then to the
  // reporter.
  log.Note(LogResultLine(*outcome));
  if (sinks_.report != nullptr) sinks_.report->Device(*outcome);
  reporter.EndDevice(*outcome);
  return *outcome;
}

}  // namespace ostrane::cli
