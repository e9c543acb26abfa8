/*
 * Prints a download's progress as plain text. PlainReporter writes each event as one line on its
 * error stream, but only while events are shown. At the end it passes the run's outcome to
 * WriteRunEnd, which the text reporters share to print a batch's summary table and its failure
 * lines.
 */
#include "apps/ostrane/output/plain_reporter.h"

#include <ostream>

#include "apps/ostrane/output/text_report.h"
#include "engine/download_event.h"

namespace ostrane::cli {

void PlainReporter::OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
                            const ProgressMeter& /*meter*/) {
  if (!showEvents_) return;
  // The Neuron ID that BeginDevice last stored starts the line only in a batch, and never on a
  // plain message.
  if (batch_ && type != tDownloadTypeEvent_message) err_ << neuronId_ << "  ";
  err_ << FormatEventLine(type, code, description) << '\n' << std::flush;
}

void PlainReporter::EndRun(const RunOutcome& outcome) {
  WriteRunEnd(outcome, out_, err_);
}

void WriteRunEnd(const RunOutcome& outcome, std::ostream& out, std::ostream& err) {
  if (outcome.batch && !outcome.devices.empty()) {
    out << FormatSummaryTable(outcome.devices) << std::flush;
  }
  const std::string line = FormatFailureLine(outcome);
  if (line.empty()) return;
  // In a batch whose driver opened, each failed device is listed with its causes before the batch
  // line. Otherwise the run's own causes follow its line.
  if (outcome.batch && !outcome.driverOpenFailed) {
    // Each failed device's block, as a single download shows it; the batch line closes them.
    for (const DeviceOutcome& device : outcome.devices) {
      if (device.result == OstraneResult_succeed) continue;
      err << FormatDeviceFailureLine(device) << '\n';
      for (const std::string& cause : device.causes) err << "  " << cause << '\n';
    }
    err << line << '\n';
  } else {
    err << line << '\n';
    for (const std::string& cause : outcome.causes) err << "  " << cause << '\n';
  }
  err << std::flush;
}

}  // namespace ostrane::cli
