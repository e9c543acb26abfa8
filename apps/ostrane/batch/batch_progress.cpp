/*
 * Draws a parallel batch as a block of lines at the bottom of stderr, one line per running device
 * plus a counter line. Each Device* call changes running_ or the counts and then redraws. Erase
 * moves the cursor up drawn_ lines and clears down, and Draw rewrites the block and records how
 * many lines it wrote. Lasting text is written between an Erase and a Draw, so it stays above the
 * block. Callers must make one call at a time, because nothing here locks.
 */
#include "apps/ostrane/batch/batch_progress.h"

#include <algorithm>
#include <ostream>

#include "apps/ostrane/output/batch_counter_line.h"
#include "apps/ostrane/output/plain_reporter.h"
#include "apps/ostrane/output/stage_words.h"
#include "apps/ostrane/output/terminal_reporter.h"
#include "apps/ostrane/output/text_report.h"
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
  // Erase relies on every drawn line taking exactly one terminal row, which is why Draw cuts them.
  if (drawn_ > 0) err_ << "\x1b[" << drawn_ << 'A';
  err_ << '\r' << kClearDown;
  drawn_ = 0;
}

void BatchProgress::Draw() {
  Erase();
  // Lines are cut to one less than the width, so a full line never reaches the last column: with
  // 80 columns, at most 79 characters. A width of 1 or less still allows 1.
  const auto limit = static_cast<std::size_t>(columns_ > 1 ? columns_ - 1 : 1);
  std::vector<std::string> lines;
  for (const Running& r : running_) lines.push_back(r.place + r.neuronId + "  " + r.status);
  lines.push_back(CounterLine());
  for (std::string& line : lines) {
    if (line.size() > limit) line.resize(limit);
    err_ << kClearLine << line << '\n';
  }
  drawn_ = lines.size();
  err_ << std::flush;
}

std::string BatchProgress::CounterLine() const {
  // Elapsed time runs from the first DeviceStarted and is 0 until then.
  return BatchCounterLine(
      {done_, failed_, running_.size(), total_, start_ ? clock_() - *start_ : 0.0});
}

void BatchProgress::DeviceStarted(const std::string& neuronId, std::size_t place,
                                  std::size_t total) {
  total_ = total;
  // start_ is set only once, so later starts do not reset the batch clock.
  if (!start_) start_ = clock_();
  running_.push_back(
      {neuronId, "[" + std::to_string(place) + "/" + std::to_string(total) + "] ", "starting ..."});
  Draw();
}

void BatchProgress::DeviceEvent(const std::string& neuronId, std::int32_t type, std::int32_t code,
                                const std::string& description, const ProgressMeter& meter) {
  Running* device = Find(neuronId);
  // Events for a device that has no running line, such as one that has already ended, are ignored.
  if (device == nullptr) return;
  // Warnings and errors are printed above the block with the Neuron ID in front, so they stay
  // after the block is redrawn.
  if (type != tDownloadTypeEvent_message) {
    Erase();
    err_ << neuronId << "  " << FormatEventLine(type, code, description) << '\n';
    Draw();
    return;
  }
  if (!AdvancesProgress(code)) {
    device->status = StageWords(code, description);
    Draw();
    return;
  }
  // The status is updated even when the redraw below is skipped, so the next Draw shows the latest
  // bar.
  device->status = TerminalReporter::ProgressText(meter);
  // Several devices write at once: the block is redrawn at most ten times a second in all.
  const double now = clock_();
  // lastBar_ is shared by all devices, which makes the limit global. A bar at 1.00 s is drawn, one
  // at 1.05 s is skipped, and one at 1.12 s is drawn. A bar at 100% is always drawn.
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
  // The count uses only the result, so a device reported as current with a success result counts
  // as done.
  ++(outcome.result == OstraneResult_succeed ? done_ : failed_);
  Erase();
  err_ << outcome.neuronId << "  ";
  if (outcome.current) {
    err_ << "current";
  } else if (outcome.result == OstraneResult_succeed) {
    err_ << DoneText(outcome, false);
  } else {
    err_ << "failed: result " << outcome.result;
  }
  err_ << '\n';
  Draw();
}

void BatchProgress::EndRun(const RunOutcome& outcome) {
  // The block is erased and not drawn again, so the run's summary takes its place.
  Erase();
  WriteRunEnd(outcome, out_, err_);
}

}  // namespace ostrane::cli
