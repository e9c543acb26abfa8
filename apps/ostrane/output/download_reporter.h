// DownloadReporter: what the user sees of a run of `ostrane download`: the events of each
// device's download, each device's outcome and the outcome of the whole run.
//
// Calling order: BeginRun once with the number of devices, then for each device BeginDevice,
// any number of OnEvent, EndDevice; then EndRun once. A run that could not open the driver for a
// batch has no devices. The meter handed to BeginDevice and OnEvent is the device's own and has
// already counted the event.
//
// Implementations: PlainReporter (event lines), TerminalReporter (a progress line on a
// terminal), JsonReporter (JSON lines). None shows the authentication key: nothing that holds
// it is ever handed to a reporter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/ostrane/output/progress_meter.h"
#include "engine/ostrane_result.h"

namespace ostrane::cli {

struct DeviceOutcome {
  std::string neuronId;
  OstraneResult result = OstraneResult_succeed;
  std::string message;  // resultString of the result
  std::int64_t bytesWritten = 0;
  std::int64_t requests = 0;  // network-management requests sent to the device
  double seconds = 0;
  // Why it failed and what to do (failure_causes.h); empty on success.
  std::vector<std::string> causes;
  // The modelled time the download took on a simulated channel; nothing on a real one.
  std::optional<double> channelSeconds{};
  // For the commissioning report: the driver, the program ID the status stage read and the one
  // the device holds now (empty when unknown), whether the image was read back, and the UTC
  // times of start and end.
  std::string driverName{};
  std::string programIdBefore{};
  std::string programIdAfter{};
  bool verified = false;
  std::string startUtc{};
  std::string endUtc{};
  // --skip-current left the device alone: it already runs the image's program.
  bool current = false;
};

struct RunOutcome {
  bool batch = false;  // several devices over one driver opening
  std::vector<DeviceOutcome> devices;
  // The exit result: a single device's result; for a batch the driver opening's failure, else
  // the first failed device's result in list order, else success.
  OstraneResult result = OstraneResult_succeed;
  std::string message;
  bool driverOpenFailed = false;
  // Printed under the failure line, each indented.
  std::vector<std::string> causes;
  // The devices of the list never started (an interrupt, a driver that would not open), in
  // list order, and why.
  std::vector<std::string> notStarted;
  std::string notStartedReason;
};

// The count of devices that ended with each kind of outcome.
struct RunCounts {
  std::size_t succeeded = 0;  // current ones included
  std::size_t current = 0;
  std::size_t failed = 0;
  std::size_t notStarted = 0;
};
RunCounts CountOutcomes(const RunOutcome& outcome);

class DownloadReporter {
 public:
  virtual ~DownloadReporter() = default;

  virtual void BeginRun(std::size_t /*devices*/) {}
  virtual void BeginDevice(const std::string& neuronId, const ProgressMeter& meter) = 0;
  virtual void OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
                       const ProgressMeter& meter) = 0;
  // The link while the device is silent: with every request sent again, and with the answer
  // that ends the silence (attempt 0).
  virtual void OnLinkWait(std::int64_t /*attempt*/, double /*secondsWaiting*/) {}
  virtual void EndDevice(const DeviceOutcome& outcome) = 0;
  virtual void EndRun(const RunOutcome& outcome) = 0;
};

}  // namespace ostrane::cli
