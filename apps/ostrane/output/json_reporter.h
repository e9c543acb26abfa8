// JsonReporter: the download as JSON lines on stdout, one object per line, flushed at once:
//   per event      {"type":0,"code":16,"description":"Writing device's memory at ...",
//                   "device":"0102030405AB","ms":41}
//   per device, after its events (a single device as each device of a batch)
//                  {"device":"0102030405AB","result":0,"message":"","bytesWritten":1234,
//                   "requests":38,"seconds":0.8}
//   last           {"result":0,"message":""}
// "ms" is the time since the reporter was made (the start of the run), in whole milliseconds, so
// that the events of the devices of a batch share one time line. "message" is the control's
// resultString of the result. Text that is not UTF-8 is replaced, never dropped with the object.
#pragma once

#include <iosfwd>
#include <string>

#include "apps/ostrane/output/download_reporter.h"

namespace ostrane::cli {

class JsonReporter final : public DownloadReporter {
 public:
  JsonReporter(std::ostream& out, Clock clock);

  void BeginDevice(const std::string& neuronId, const ProgressMeter& meter) override;
  void OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
               const ProgressMeter& meter) override;
  void EndDevice(const DeviceOutcome& outcome) override;
  void EndRun(const RunOutcome& outcome) override;

 private:
  std::ostream& out_;
  Clock clock_;
  double start_;
  std::string device_;
};

}  // namespace ostrane::cli
