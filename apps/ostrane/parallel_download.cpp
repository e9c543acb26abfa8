#include "apps/ostrane/parallel_download.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/ostrane/control_session.h"
#include "apps/ostrane/failure_causes.h"
#include "apps/ostrane/interrupt_watch.h"
#include "apps/ostrane/link_watch.h"
#include "apps/ostrane/modelled_channel.h"
#include "control/ostrane_control.h"
#include "driver/driver_catalogue.h"
#include "driver/driver_definition.h"

namespace ostrane::cli {

namespace {

struct RecordedEvent {
  std::int32_t type = 0;
  std::int32_t code = 0;
  std::string description;
};

// The reporters, one call at a time: the live one as things happen, else the reporter with each
// device's calls whole once it ends.
class SerialReporter {
 public:
  SerialReporter(DownloadReporter& reporter, LiveBatchReporter* live)
      : reporter_(reporter), live_(live) {}

  void Started(const std::string& neuronId) {
    if (live_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    live_->DeviceStarted(neuronId);
  }
  void Event(const std::string& neuronId, const RecordedEvent& e, const ProgressMeter& meter) {
    if (live_ == nullptr) return;
    const std::lock_guard lock(mutex_);
    live_->DeviceEvent(neuronId, e.type, e.code, e.description, meter);
  }
  void Ended(const DeviceOutcome& outcome, const std::vector<RecordedEvent>& events,
             const ProgressMeter& meter) {
    const std::lock_guard lock(mutex_);
    if (live_ != nullptr) {
      live_->DeviceEnded(outcome);
      return;
    }
    reporter_.BeginDevice(outcome.neuronId, meter);
    for (const RecordedEvent& e : events) reporter_.OnEvent(e.type, e.code, e.description, meter);
    reporter_.EndDevice(outcome);
  }

 private:
  DownloadReporter& reporter_;
  LiveBatchReporter* live_;
  std::mutex mutex_;
};

// A worker's control and the watch of its link.
struct Worker {
  std::unique_ptr<LinkWatch> watch;
  std::unique_ptr<ControlSession> session;
};

DeviceOutcome LoadDevice(Worker& worker, const BatchDevice& device, const Clock& clock,
                         std::optional<std::int64_t> totalBytes, SerialReporter& reporter) {
  ControlSession& session = *worker.session;
  OstraneControl& control = session.control();
  worker.watch->Restart();
  control.put_driverName(device.driverName);
  control.put_NeuronId(device.neuronId);
  ProgressMeter meter(clock, totalBytes);
  std::vector<RecordedEvent> events;
  reporter.Started(device.neuronId);
  const std::int64_t requestsBefore = session.requestsSent();
  OstraneResult result = control.OpenDriver();
  if (result == OstraneResult_succeed) {
    session.host().SetEventListener(
        [&](std::int32_t type, std::int32_t code, const std::string& description) {
          meter.OnEvent(code, description);
          events.push_back({type, code, description});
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
  DeviceOutcome outcome{device.neuronId,
                        result,
                        control.get_extendedResultString(result),
                        meter.bytesWritten(),
                        session.requestsSent() - requestsBefore,
                        meter.elapsedSeconds(),
                        ExplainFailure(result, FailureContextOf(session))};
  if (RunsOnModelledClock(session.registry(), device.driverName)) {
    outcome.channelSeconds = worker.watch->channelSeconds();
  }
  reporter.Ended(outcome, events, meter);
  return outcome;
}

}  // namespace

bool LoadsOneDeviceAtATime(Registry& registry, const std::string& driverName) {
  driver::DriverDefinition definition;
  std::string error;
  if (driver::ResolveDriver(registry, driverName, definition, error) != kVkSuccess) return true;
  return definition.channel != "sim";
}

RunOutcome ParallelDownload::Run(BatchPlan& plan, DownloadReporter& reporter,
                                 std::optional<std::int64_t> totalBytes, LiveBatchReporter* live) {
  const auto& devices = plan.devices();
  const int workers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::max(jobs_, 1)), std::max<std::size_t>(devices.size(), 1)));

  std::vector<Worker> sessions;
  for (int w = 0; w < workers; ++w) {
    auto watch = std::make_unique<LinkWatch>(environment_.clock);
    ServiceOptions services = services_;
    services.frameObserver = [&link = *watch, inner = services_.frameObserver](
                                 bool outgoing, std::span<const std::uint8_t> frame,
                                 std::chrono::microseconds channelTime) {
      if (inner) inner(outgoing, frame, channelTime);
      link.OnFrame(outgoing, channelTime);
    };
    auto session = std::make_unique<ControlSession>(environment_, services);
    OstraneControl& control = session->control();
    configure_(control);
    const HostNodeAddress address = WorkerHostNode(control.get_subnetID(), control.get_nodeID(), w);
    control.put_localAddressType(OstraneLocalAddressType_mustbeset);
    control.put_subnetID(address.subnet);
    control.put_nodeID(address.node);
    sessions.push_back({std::move(watch), std::move(session)});
  }

  std::vector<std::unique_ptr<InterruptWatch::Enrolment>> enrolments;
  if (interrupts_ != nullptr) {
    for (const auto& session : sessions) {
      enrolments.push_back(
          std::make_unique<InterruptWatch::Enrolment>(*interrupts_, session.session->control()));
    }
  }
  const auto stopped = [this] { return interrupts_ != nullptr && interrupts_->interrupted(); };

  reporter.BeginRun(devices.size());
  SerialReporter serial(reporter, live);
  std::vector<std::optional<DeviceOutcome>> outcomes(devices.size());
  std::mutex faultMutex;
  std::exception_ptr fault;
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        while (!stopped()) {
          const auto index = plan.Next();
          if (!index) break;
          // Next may have waited for a driver while the signal came.
          if (stopped()) {
            plan.Done(*index);
            break;
          }
          try {
            outcomes[*index] = LoadDevice(sessions[static_cast<std::size_t>(w)], devices[*index],
                                          environment_.clock, totalBytes, serial);
          } catch (...) {
            const std::lock_guard lock(faultMutex);
            if (!fault) fault = std::current_exception();
          }
          plan.Done(*index);
        }
      });
    }
  }  // every worker joined here
  if (fault) std::rethrow_exception(fault);

  RunOutcome run;
  run.batch = true;
  for (const auto& outcome : outcomes) {
    if (!outcome) continue;
    run.devices.push_back(*outcome);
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
