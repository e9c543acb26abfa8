/*
 * Loads the devices of a BatchPlan on several threads. Each worker has its own ControlSession, set
 * to its own host node, and all workers share one SharedChannels. Each worker repeatedly takes a
 * device from the plan, loads it with LoadDevice and hands it back with Done, until the plan runs
 * dry or an interrupt arrives. All reporting goes through one SerialReporter. Outcomes are stored
 * by list index, so the RunOutcome follows list order whatever the finishing order. The first
 * exception from any worker is rethrown once every thread has joined.
 */
#include "apps/ostrane/batch/parallel_download.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/interrupt_watch.h"
#include "apps/ostrane/output/device_outcome.h"
#include "apps/ostrane/output/link_watch.h"
#include "apps/ostrane/output/run_log.h"
#include "apps/ostrane/output/utc_stamp.h"
#include "control/ostrane_control.h"
#include "driver/driver_catalogue.h"
#include "driver/driver_definition.h"
#include "driver/shared_channels.h"
#include "driver/sim_channel.h"

namespace ostrane::cli {

namespace {

// One event as the engine delivered it, kept so that a reporter without a live view can replay a
// device's events once it ends.
struct RecordedEvent {
  std::int32_t type = 0;
  std::int32_t code = 0;
  std::string description;
};

// The reporters, one call at a time: the live one as things happen, else the reporter with each
// device's calls whole once it ends.
class SerialReporter {
 public:
  SerialReporter(DownloadReporter& reporter, LiveBatchReporter* live, const BatchHooks& hooks,
                 std::size_t total)
      : reporter_(reporter), live_(live), hooks_(hooks), total_(total) {}

  // Without a live reporter, nothing is reported while a device runs; Ended replays its events
  // instead.
  void Started(const std::string& neuronId, std::size_t index) {
    if (live_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    live_->DeviceStarted(neuronId, index + 1, total_);
  }
  void Event(const std::string& neuronId, const RecordedEvent& e, const ProgressMeter& meter) {
    if (live_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    live_->DeviceEvent(neuronId, e.type, e.code, e.description, meter);
  }
  void Ended(const DeviceOutcome& outcome, const std::vector<RecordedEvent>& events,
             const ProgressMeter& meter) {
    // One mutex covers the log, the ended hook and both reporters, so the lines of two devices
    // never interleave.
    const std::lock_guard lock(mutex_);
    if (hooks_.log != nullptr) hooks_.log->Note(LogResultLine(outcome));
    if (hooks_.ended) hooks_.ended(outcome);
    if (live_ != nullptr) {
      live_->DeviceEnded(outcome);
      return;
    }
    // The plain reporter sees each device as a single run of calls, from BeginDevice to EndDevice,
    // even though devices load at the same time.
    reporter_.BeginDevice(outcome.neuronId, meter);
    for (const RecordedEvent& e : events) reporter_.OnEvent(e.type, e.code, e.description, meter);
    reporter_.EndDevice(outcome);
  }

 private:
  DownloadReporter& reporter_;
  LiveBatchReporter* live_;
  const BatchHooks& hooks_;
  std::size_t total_;
  std::mutex mutex_;
};

// A worker's control, the watch of its link, and the device it loads, which tags its log lines
// (the tag changes only between two devices, while no frame passes).
struct Worker {
  // These are heap objects because the frame observer holds references to the watch and to the
  // tag. Those addresses must survive the Worker being moved into its vector.
  std::unique_ptr<LinkWatch> watch;
  std::unique_ptr<ControlSession> session;
  std::unique_ptr<std::string> tag;
};

// Loads one device on a worker: it points the control at the device's driver and Neuron ID, opens
// the driver, may stop at a read-before-loading outcome, and otherwise downloads. A driver that
// fails to open still yields an outcome carrying that result, and every path reports through
// Ended.
DeviceOutcome LoadDevice(Worker& worker, const BatchDevice& device, std::size_t index,
                         const Clock& clock, std::optional<std::int64_t> totalBytes,
                         SerialReporter& reporter, const BatchHooks& hooks) {
  ControlSession& session = *worker.session;
  OstraneControl& control = session.control();
  worker.watch->Restart();
  *worker.tag = device.neuronId;
  control.put_driverName(device.driverName);
  control.put_NeuronId(device.neuronId);
  ProgressMeter meter(clock, totalBytes);
  std::vector<RecordedEvent> events;
  reporter.Started(device.neuronId, index);
  // The current request count is captured here, so MakeDeviceOutcome can work from the device's
  // start rather than the session's.
  DeviceRun run{device.neuronId, UtcStamp(), session.requestsSent()};
  OstraneResult result = control.OpenDriver();
  run.driverOpened = result == OstraneResult_succeed;
  if (result == OstraneResult_succeed && (hooks.skipCurrent || hooks.readFirst)) {
    if (std::optional<DeviceOutcome> current =
            ReadBeforeLoading(session, run, {hooks.skipCurrent, hooks.compareMemory})) {
      control.CloseDriver();
      reporter.Ended(*current, events, meter);
      return *current;
    }
  }
  if (result == OstraneResult_succeed) {
    session.host().SetEventListener(
        [&](std::int32_t type, std::int32_t code, const std::string& description) {
          meter.OnEvent(code, description);
          events.push_back({type, code, description});
          if (hooks.log != nullptr) hooks.log->Event(type, code, description, device.neuronId);
          reporter.Event(device.neuronId, events.back(), meter);
        });
    try {
      result = control.DownloadDevice();
    } catch (...) {
      session.host().SetEventListener(nullptr);
      control.CloseDriver();
      throw;
    }
    session.host().SetEventListener(nullptr);
    control.CloseDriver();
  }
  DeviceOutcome outcome = MakeDeviceOutcome(session, run, result, meter, *worker.watch);
  reporter.Ended(outcome, events, meter);
  return outcome;
}

}  // namespace

bool LoadsOneDeviceAtATime(Registry& registry, const std::string& driverName) {
  driver::DriverDefinition definition;
  std::string error;
  // A driver that cannot be resolved is treated as exclusive, so it never runs twice at once.
  if (driver::ResolveDriver(registry, driverName, definition, error) != kVkSuccess) return true;
  // A sim driver's state file keeps one run's network: workers that held it open at once would
  // each save the network as they saw it.
  if (definition.channel == "sim") return driver::SimStateFile(definition).has_value();
  // An ip852 driver, or a sim driver without a state file, takes many workers at once; any other
  // channel is exclusive.
  return definition.channel != "ip852";
}

RunOutcome ParallelDownload::Run(BatchPlan& plan, DownloadReporter& reporter,
                                 std::optional<std::int64_t> totalBytes, LiveBatchReporter* live) {
  const auto& devices = plan.devices();
  // There are never more workers than devices, and always at least one. jobs 8 with 3 devices
  // gives 3 workers; jobs 0 with no devices gives 1.
  const int workers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::max(jobs_, 1)), std::max<std::size_t>(devices.size(), 1)));

  // One IP-852 channel per driver for all the workers, each of them a host node on it.
  const auto sharedChannels = std::make_shared<driver::SharedChannels>();
  std::vector<Worker> sessions;
  for (int w = 0; w < workers; ++w) {
    auto watch = std::make_unique<LinkWatch>(environment_.clock);
    auto tag = std::make_unique<std::string>();
    ServiceOptions services = services_;
    services.sharedChannels = sharedChannels;
    FrameObserver logged = hooks_.log != nullptr ? LogFrames(*hooks_.log, tag.get()) : nullptr;
    // Each frame goes first to the caller's observer, then to the log, then to the worker's link
    // watch.
    services.frameObserver = [&link = *watch, inner = services_.frameObserver,
                              logged = std::move(logged)](bool outgoing,
                                                          std::span<const std::uint8_t> frame,
                                                          std::chrono::microseconds channelTime) {
      if (inner) inner(outgoing, frame, channelTime);
      if (logged) logged(outgoing, frame, channelTime);
      link.OnFrame(outgoing, channelTime);
    };
    auto session = std::make_unique<ControlSession>(environment_, services);
    OstraneControl& control = session->control();
    // configure_ applies the run's settings first. Its subnet and node are then only the base that
    // this worker's own address is derived from.
    configure_(control);
    const HostNodeAddress address = WorkerHostNode(control.get_subnetID(), control.get_nodeID(), w);
    // The worker's own host node is forced over whatever address mode the settings chose.
    control.put_localAddressType(OstraneLocalAddressType_mustbeset);
    control.put_subnetID(address.subnet);
    control.put_nodeID(address.node);
    sessions.push_back({std::move(watch), std::move(session), std::move(tag)});
  }

  std::vector<std::unique_ptr<InterruptWatch::Enrolment>> enrolments;
  // Each control is enrolled so that an interrupt reaches every worker's session.
  if (interrupts_ != nullptr) {
    for (const auto& session : sessions) {
      enrolments.push_back(
          std::make_unique<InterruptWatch::Enrolment>(*interrupts_, session.session->control()));
    }
  }
  const auto stopped = [this] { return interrupts_ != nullptr && interrupts_->interrupted(); };

  reporter.BeginRun(devices.size());
  SerialReporter serial(reporter, live, hooks_, devices.size());
  std::vector<std::optional<DeviceOutcome>> outcomes(devices.size());
  std::mutex faultMutex;
  std::exception_ptr fault;
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        // stopped() is checked before a device is taken, so an interrupt leaves the remaining
        // devices untouched.
        while (!stopped()) {
          const auto index = plan.Next();
          if (!index) break;
          // Next may have waited for a driver while the signal came.
          if (stopped()) {
            // A device claimed after the interrupt is handed back unloaded, which frees its driver
            // for other waiting workers.
            plan.Done(*index);
            break;
          }
          try {
            outcomes[*index] = LoadDevice(sessions[static_cast<std::size_t>(w)], devices[*index],
                                          *index, environment_.clock, totalBytes, serial, hooks_);
          } catch (...) {
            const std::lock_guard lock(faultMutex);
            // Only the first exception is kept. This worker then frees its driver and goes on to
            // the next device, so the other workers are not left waiting.
            if (!fault) fault = std::current_exception();
          }
          plan.Done(*index);
        }
      });
    }
  }  // every worker joined here
  // All threads have joined, so outcomes and fault are no longer shared when they are read here.
  if (fault) std::rethrow_exception(fault);

  RunOutcome run;
  run.batch = true;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& outcome = outcomes[i];
    if (!outcome) {
      run.notStarted.push_back(devices[i].neuronId);
      // A device without an outcome was never loaded because of an interrupt; a worker exception
      // has already been rethrown above.
      run.notStartedReason = "interrupted";
      continue;
    }
    run.devices.push_back(*outcome);
    // While the run still counts as a success, the first failing device in list order gives it its
    // result, message and causes.
    if (run.result == OstraneResult_succeed && outcome->result != OstraneResult_succeed) {
      run.result = outcome->result;
      run.message = outcome->message;
      run.causes = outcome->causes;
    }
  }
  reporter.EndRun(run);
  return run;
}

}  // namespace ostrane::cli
