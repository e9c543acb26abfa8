#include "apps/ostrane/terminal_reporter.h"

#include <cmath>
#include <ostream>

#include "apps/ostrane/plain_reporter.h"
#include "apps/ostrane/text_report.h"
#include "engine/download_event.h"

namespace ostrane::cli {

namespace {

constexpr const char* kClearLine = "\r\x1b[K";
constexpr int kBarWidth = 16;
// A fast network writes many records a second: the bar is redrawn no more often than this.
constexpr double kRedrawSeconds = 0.1;

}  // namespace

void TerminalReporter::BeginDevice(const std::string& neuronId, const ProgressMeter& /*meter*/) {
  neuronId_ = neuronId;
  Show("starting ...");
}

void TerminalReporter::OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
                               const ProgressMeter& meter) {
  if (type != tDownloadTypeEvent_message) {
    err_ << kClearLine << FormatEventLine(type, code, description) << '\n';
    Show(status_);
    return;
  }
  if (code != tDownloadCodeEvent_writememory) {
    Show(description);
    lastBar_.reset();
    return;
  }
  const double now = meter.elapsedSeconds();
  if (lastBar_ && now - *lastBar_ < kRedrawSeconds && meter.fraction() != 1.0) return;
  lastBar_ = now;
  Show(ProgressText(meter));
}

void TerminalReporter::EndDevice(const DeviceOutcome& outcome) {
  err_ << kClearLine << outcome.neuronId << "  ";
  if (outcome.result == OstraneResult_succeed) {
    err_ << "done: " << FormatBytes(static_cast<double>(outcome.bytesWritten)) << " in "
         << FormatSeconds(outcome.seconds);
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
  std::string text;
  const double written = static_cast<double>(meter.bytesWritten());
  if (const auto fraction = meter.fraction()) {
    const int filled = static_cast<int>(std::floor(*fraction * kBarWidth));
    text += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    const int percent = static_cast<int>(std::floor(*fraction * 100));
    text += (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%  ";
    text += FormatBytes(written) + "/" + FormatBytes(static_cast<double>(*meter.totalBytes()));
  } else {
    text += FormatBytes(written);
  }
  if (const auto rate = meter.bytesPerSecond()) text += "  " + FormatBytes(*rate) + "/s";
  if (const auto left = meter.secondsLeft()) text += "  ETA " + FormatDuration(*left);
  return text;
}

void TerminalReporter::Show(const std::string& text) {
  status_ = text;
  std::string line = neuronId_ + "  " + text;
  const auto limit = static_cast<std::size_t>(columns_ > 1 ? columns_ - 1 : 1);
  if (line.size() > limit) line.resize(limit);
  err_ << kClearLine << line << std::flush;
}

}  // namespace ostrane::cli
