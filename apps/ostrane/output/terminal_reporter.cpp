#include "apps/ostrane/output/terminal_reporter.h"

#include <ostream>

#include "apps/ostrane/output/batch_counter_line.h"
#include "apps/ostrane/output/plain_reporter.h"
#include "apps/ostrane/output/progress_line.h"
#include "apps/ostrane/output/stage_words.h"
#include "apps/ostrane/output/text_report.h"
#include "engine/download_event.h"

namespace ostrane::cli {

namespace {

constexpr const char* kClearLine = "\r\x1b[K";
constexpr const char* kClearDown = "\x1b[J";
constexpr const char* kCursorUp = "\x1b[1A";
// A fast network writes many records a second: the bar is redrawn no more often than this.
constexpr double kRedrawSeconds = 0.1;

}  // namespace

void TerminalReporter::BeginDevice(const std::string& neuronId, const ProgressMeter& /*meter*/) {
  neuronId_ = neuronId;
  ++deviceNumber_;
  running_ = true;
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
  if (!AdvancesProgress(code)) {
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
  err_ << kClearLine
       << Fit(Prefix() + "no answer: attempt " + std::to_string(attempt) + ", " +
              FormatSeconds(secondsWaiting) + " waited")
       << std::flush;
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
  err_ << '\n';
  status_.clear();
  running_ = false;
  ++(outcome.result == OstraneResult_succeed ? done_ : failed_);
  secondsForEnded_ += outcome.seconds;
  // The outcome took the status line's place: the counter is drawn where the cursor now is, and
  // the next device's status line takes its place.
  if (batch()) err_ << kClearLine << Fit(CounterLine()) << '\r';
  err_ << std::flush;
}

void TerminalReporter::EndRun(const RunOutcome& outcome) {
  if (batch()) err_ << kClearLine << kClearDown;
  WriteRunEnd(outcome, out_, err_);
}

std::string TerminalReporter::CounterLine() const {
  return BatchCounterLine(
      {done_, failed_, running_ ? std::size_t{1} : 0, devices_, secondsForEnded_});
}

void TerminalReporter::ShowCounterBelow() {
  err_ << '\n' << kClearLine << Fit(CounterLine()) << kCursorUp;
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

std::string TerminalReporter::Fit(std::string line) const {
  if (line.size() > Width()) line.resize(Width());
  return line;
}

void TerminalReporter::Show(const std::string& text) {
  status_ = text;
  err_ << kClearLine << Fit(Prefix() + text);
  if (batch()) ShowCounterBelow();
  err_ << std::flush;
}

void TerminalReporter::ShowProgress(const ProgressMeter& meter) {
  const std::string prefix = Prefix();
  const std::size_t width = Width();
  Show(FitProgressLine(meter, width > prefix.size() ? width - prefix.size() : 0));
}

}  // namespace ostrane::cli
