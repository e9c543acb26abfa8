// JsonReporter: the download as JSON lines on stdout, one object per line, flushed at once:
//   per event      {"type":0,"code":16,"description":"Writing device's memory at ..."}
//   per device of a batch, after its events
//                  {"device":"0102030405AB","result":0,"message":"","bytesWritten":1234,
//                   "seconds":0.8}
//   last           {"result":0,"message":""}
// "message" is the control's resultString of the result. Text that is not UTF-8 is replaced,
// never dropped with the object.
#pragma once

#include <iosfwd>
#include <string>

#include "apps/ostrane/download_reporter.h"

namespace ostrane::cli {

class JsonReporter final : public DownloadReporter {
 public:
  // deviceOnEvents: every event line names its device too ("device"), for batches whose
  // devices load at once.
  JsonReporter(std::ostream& out, bool batch, bool deviceOnEvents = false)
      : out_(out), batch_(batch), deviceOnEvents_(deviceOnEvents) {}

  void BeginDevice(const std::string& neuronId, const ProgressMeter& /*meter*/) override {
    neuronId_ = neuronId;
  }
  void OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
               const ProgressMeter& meter) override;
  void EndDevice(const DeviceOutcome& outcome) override;
  void EndRun(const RunOutcome& outcome) override;

 private:
  std::ostream& out_;
  bool batch_;
  bool deviceOnEvents_;
  std::string neuronId_;
};

}  // namespace ostrane::cli
