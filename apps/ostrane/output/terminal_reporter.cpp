#include "apps/ostrane/output/terminal_reporter.h"

#include <ostream>

#include "apps/ostrane/output/plain_reporter.h"
#include "apps/ostrane/output/progress_line.h"
#include "apps/ostrane/output/stage_words.h"
#include "apps/ostrane/output/text_report.h"
#include "engine/download_event.h"

namespace ostrane::cli {

namespace {

constexpr const char* kClearLine = "\r\x1b[K";
// A fast network writes many records a second: the bar is redrawn no more often than this.
constexpr double kRedrawSeconds = 0.1;

}  // namespace

void TerminalReporter::BeginDevice(const std::string& neuronId, const ProgressMeter& /*meter*/) {
  neuronId_ = neuronId;
  ++deviceNumber_;
  Show("starting ...");
}

void TerminalReporter::OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
                               const ProgressMeter& meter) {
  if (type != tDownloadTypeEvent_message) {
    err_ << kClearLine << (devices_ > 1 ? neuronId_ + "  " : "")
         << FormatEventLine(type, code, description) << '\n';
    Show(status_);
    return;
  }
  if (code != tDownloadCodeEvent_writememory) {
    Show(StageWords(code, description));
    lastBar_.reset();
    return;
  }
  const double now = meter.elapsedSeconds();
  if (lastBar_ && now - *lastBar_ < kRedrawSeconds && meter.fraction() != 1.0) return;
  lastBar_ = now;
  ShowProgress(meter);
}

// The status line stays as it is; the wait shows in its place until the device answers.
void TerminalReporter::OnLinkWait(std::int64_t attempt, double secondsWaiting) {
  if (attempt == 0) {
    Show(status_);
    return;
  }
  std::string line = Prefix() + "no answer: attempt " + std::to_string(attempt) + ", " +
                     FormatSeconds(secondsWaiting) + " waited";
  if (line.size() > Width()) line.resize(Width());
  err_ << kClearLine << line << std::flush;
}

void TerminalReporter::EndDevice(const DeviceOutcome& outcome) {
  err_ << kClearLine << Prefix();
  if (outcome.current) {
    err_ << "current";
  } else if (outcome.result == OstraneResult_succeed) {
    err_ << DoneText(outcome, true);
  } else {
    err_ << "failed: result " << outcome.result;
  }
  err_ << '\n' << std::flush;
  status_.clear();
}

void TerminalReporter::EndRun(const RunOutcome& outcome) {
  WriteRunEnd(outcome, out_, err_);
}

std::string TerminalReporter::ProgressText(const ProgressMeter& meter) {
  return FitProgressLine(meter, std::string::npos);
}

std::string TerminalReporter::Prefix() const {
  std::string prefix;
  if (devices_ > 1) {
    prefix = "[" + std::to_string(deviceNumber_) + "/" + std::to_string(devices_) + "] ";
  }
  return prefix + neuronId_ + "  ";
}

// One column is left free: a line that fills the last one wraps on some terminals.
std::size_t TerminalReporter::Width() const {
  const int columns = columns_();
  return static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
}

void TerminalReporter::Show(const std::string& text) {
  status_ = text;
  std::string line = Prefix() + text;
  if (line.size() > Width()) line.resize(Width());
  err_ << kClearLine << line << std::flush;
}

void TerminalReporter::ShowProgress(const ProgressMeter& meter) {
  const std::string prefix = Prefix();
  const std::size_t width = Width();
  Show(FitProgressLine(meter, width > prefix.size() ? width - prefix.size() : 0));
}

}  // namespace ostrane::cli
