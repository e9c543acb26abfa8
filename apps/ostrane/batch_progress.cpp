#include "apps/ostrane/batch_progress.h"

#include <algorithm>
#include <ostream>

#include "apps/ostrane/plain_reporter.h"
#include "apps/ostrane/terminal_reporter.h"
#include "apps/ostrane/text_report.h"
#include "engine/download_event.h"

namespace ostrane::cli {

namespace {

constexpr const char* kClearLine = "\r\x1b[K";
constexpr const char* kClearDown = "\x1b[J";
constexpr double kRedrawSeconds = 0.1;

}  // namespace

BatchProgress::Running* BatchProgress::Find(const std::string& neuronId) {
  const auto at = std::find_if(running_.begin(), running_.end(),
                               [&](const Running& r) { return r.neuronId == neuronId; });
  return at == running_.end() ? nullptr : &*at;
}

void BatchProgress::Erase() {
  if (drawn_ > 0) err_ << "\x1b[" << drawn_ << 'A';
  err_ << '\r' << kClearDown;
  drawn_ = 0;
}

void BatchProgress::Draw() {
  Erase();
  const auto limit = static_cast<std::size_t>(columns_ > 1 ? columns_ - 1 : 1);
  for (const Running& r : running_) {
    std::string line = r.neuronId + "  " + r.status;
    if (line.size() > limit) line.resize(limit);
    err_ << kClearLine << line << '\n';
  }
  drawn_ = running_.size();
  err_ << std::flush;
}

void BatchProgress::DeviceStarted(const std::string& neuronId) {
  running_.push_back({neuronId, "starting ..."});
  Draw();
}

void BatchProgress::DeviceEvent(const std::string& neuronId, std::int32_t type, std::int32_t code,
                                const std::string& description, const ProgressMeter& meter) {
  Running* device = Find(neuronId);
  if (device == nullptr) return;
  if (type != tDownloadTypeEvent_message) {
    Erase();
    err_ << neuronId << "  " << FormatEventLine(type, code, description) << '\n';
    Draw();
    return;
  }
  if (code != tDownloadCodeEvent_writememory) {
    device->status = description;
    Draw();
    return;
  }
  device->status = TerminalReporter::ProgressText(meter);
  // Several devices write at once: the block is redrawn at most ten times a second in all.
  const double now = clock_();
  if (lastBar_ && now - *lastBar_ < kRedrawSeconds && meter.fraction() != 1.0) {
    return;
  }
  lastBar_ = now;
  Draw();
}

void BatchProgress::DeviceEnded(const DeviceOutcome& outcome) {
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [&](const Running& r) { return r.neuronId == outcome.neuronId; }),
                 running_.end());
  Erase();
  err_ << outcome.neuronId << "  ";
  if (outcome.result == OstraneResult_succeed) {
    err_ << "done: " << FormatBytes(static_cast<double>(outcome.bytesWritten)) << " in "
         << FormatSeconds(outcome.seconds);
  } else {
    err_ << "failed: result " << outcome.result;
  }
  err_ << '\n';
  Draw();
}

void BatchProgress::EndRun(const RunOutcome& outcome) {
  Erase();
  WriteRunEnd(outcome, out_, err_);
}

}  // namespace ostrane::cli
