// PlainReporter: one line per event on stderr, for logs and pipes (in a batch, warnings and
// errors start with the device's Neuron ID, as on a terminal); at the end the summary
// table of a batch on stdout and, when the run failed, one failure line on stderr (formats in
// text_report.h). With events off (--quiet) only the table and the failure line remain.
#pragma once

#include <iosfwd>
#include <string>

#include "apps/ostrane/output/download_reporter.h"

namespace ostrane::cli {

class PlainReporter final : public DownloadReporter {
 public:
  PlainReporter(std::ostream& out, std::ostream& err, bool showEvents)
      : out_(out), err_(err), showEvents_(showEvents) {}

  void BeginRun(std::size_t devices) override { batch_ = devices > 1; }
  void BeginDevice(const std::string& neuronId, const ProgressMeter& /*meter*/) override {
    neuronId_ = neuronId;
  }
  void OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
               const ProgressMeter& meter) override;
  void EndDevice(const DeviceOutcome& /*outcome*/) override {}
  void EndRun(const RunOutcome& outcome) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool showEvents_;
  bool batch_ = false;
  std::string neuronId_;
};

// The end of a run as the text reporters show it: the batch's table on out, the failure line
// on err.
void WriteRunEnd(const RunOutcome& outcome, std::ostream& out, std::ostream& err);

}  // namespace ostrane::cli
