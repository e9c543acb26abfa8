// ParallelDownload: a batch of `ostrane download --jobs N`, with up to N devices loading at once.
//
// Each worker is a thread with a control of its own (its own driver library, so its own driver
// opening and, for a sim driver, its own simulated network), set up on the calling thread
// before any worker starts: configured like the serial run's control, then given the worker's
// own host node address (batch_plan.h) with localAddressType set. The workers' libraries share
// the IP-852 channels (driver/shared_channels.h): the workers that use one IP-852 driver at
// once are host nodes on its one socket, each taking the answers sent to its own address. A worker
// takes devices from the BatchPlan one after another; for each it writes the device's driver and
// Neuron ID, opens the driver (OpenDriver), runs DownloadDevice and closes the driver, so that each
// device's events are the ones a serial batch shows. A driver that cannot be opened fails that
// device with the opening's result.
//
// Reporting: each device's events are kept while it loads and handed to the reporter whole
// (BeginDevice, its events, EndDevice) when it ends, under one lock, so the lines of different
// devices never mix. The run's outcome lists the devices in the order given, and its result is
// the first failed device's in that order, as in a serial batch.
//
// Every worker is joined before Run returns or throws. A fault while loading a device (an
// exception) leaves that device out of the outcome while the others go on; the first fault is
// thrown again once every worker is joined.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "apps/ostrane/batch/batch_plan.h"
#include "apps/ostrane/batch/batch_progress.h"
#include "apps/ostrane/cli_environment.h"
#include "apps/ostrane/output/download_reporter.h"
#include "platform/registry.h"

namespace ostrane {
class OstraneControl;
}

namespace ostrane::cli {

class InterruptWatch;
class RunLog;

// What a parallel batch does besides loading: the log (frames and events of every worker,
// each line tagged with its device), a hook that hears of each device's outcome (one call at a
// time, as the device ends), and the read of each device before it is loaded (for
// --skip-current, and for the program ID it held).
struct BatchHooks {
  RunLog* log = nullptr;
  std::function<void(const DeviceOutcome&)> ended;
  bool skipCurrent = false;
  bool readFirst = false;
  // With skipCurrent: a device that holds the program ID is current only if its memory holds
  // the image too (--verify).
  bool compareMemory = false;
};

// True unless the driver's channel is one the process builds for each driver library (sim) or
// one the workers share (ip852): a network interface (usb, lonnet) is held by one opening, and
// so is a sim driver with a state file, whose network one opening at a time may take and save.
// A driver the catalogue cannot resolve counts as exclusive: its opening will fail anyway.
bool LoadsOneDeviceAtATime(Registry& registry, const std::string& driverName);

class ParallelDownload {
 public:
  // Brings a fresh control to the state the run's options and settings describe.
  using Configure = std::function<void(OstraneControl&)>;

  // interrupts, when given, cancels the downloads under way and stops the workers taking
  // further devices once a signal came; the devices not started are left out of the outcome's
  // devices and listed in its notStarted.
  ParallelDownload(CliEnvironment& environment, ServiceOptions services, Configure configure,
                   int jobs, InterruptWatch* interrupts = nullptr, BatchHooks hooks = {})
      : environment_(environment),
        services_(std::move(services)),
        configure_(std::move(configure)),
        jobs_(jobs),
        interrupts_(interrupts),
        hooks_(std::move(hooks)) {}

  // live, when given, hears of each device's start, events and end as they happen (one call at
  // a time), and reporter only of the run's end.
  RunOutcome Run(BatchPlan& plan, DownloadReporter& reporter,
                 std::optional<std::int64_t> totalBytes, LiveBatchReporter* live = nullptr);

 private:
  CliEnvironment& environment_;
  ServiceOptions services_;
  Configure configure_;
  int jobs_;
  InterruptWatch* interrupts_;
  BatchHooks hooks_;
};

}  // namespace ostrane::cli
