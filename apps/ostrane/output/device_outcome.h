// The outcome of one device of a download, as the serial and the parallel runs both make it for
// the reporters, the log and the commissioning report.
//
// MakeDeviceOutcome is called once the control's DownloadDevice (or the opening of its driver)
// has ended: the result's text, the causes, both program IDs and whether the image was read
// back come from the control's last run. ReadBeforeLoading is made before anything is written,
// for --skip-current and for the report (a download reads the program ID only to compare it):
// it reads the device (InspectDevice, which sends reads only), keeps the program ID it holds in
// the run, and with skip.on gives an outcome for a configured device that already holds the
// image's program ID (and, with skip.compareMemory, the image's bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/ostrane/output/download_reporter.h"
#include "apps/ostrane/output/progress_meter.h"

namespace ostrane::cli {

class ControlSession;
class LinkWatch;

struct DeviceRun {
  std::string neuronId;
  std::string startUtc;
  std::int64_t requestsBefore = 0;
  std::string programIdBefore{};  // read before loading, when it was
  // False when the driver did not open: the control's facts are then those of an earlier device.
  bool driverOpened = true;
};

DeviceOutcome MakeDeviceOutcome(ControlSession& session, const DeviceRun& run, OstraneResult result,
                                const ProgressMeter& meter, const LinkWatch& watch);

// Which devices --skip-current leaves alone: with on, a configured device that holds the image's
// program ID; with compareMemory (--verify) as well, only if its memory, compared with the image
// (OstraneControl::CompareImage, reads only), holds it.
struct SkipCurrent {
  bool on = false;
  bool compareMemory = false;
};

std::optional<DeviceOutcome> ReadBeforeLoading(ControlSession& session, DeviceRun& run,
                                               SkipCurrent skip);

// "[0102030405AB] result 12: Device does not respond to request.", the log's line of a device.
std::string LogResultLine(const DeviceOutcome& outcome);
// "summary: 12 devices, 4 done, 5 current, 3 failed, 0 not started".
std::string LogSummaryLine(const RunOutcome& outcome);

}  // namespace ostrane::cli
