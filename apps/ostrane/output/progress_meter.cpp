#include "apps/ostrane/output/progress_meter.h"

#include <algorithm>
#include <string_view>

#include "engine/download_event.h"

namespace ostrane::cli {

ProgressMeter::ProgressMeter(Clock clock, std::optional<std::int64_t> totalBytes)
    : clock_(std::move(clock)), totalBytes_(totalBytes), start_(clock_()) {}

void ProgressMeter::OnEvent(std::int32_t code, const std::string& description) {
  if (code == tDownloadCodeEvent_writememory) {
    const std::int64_t bytes = WriteEventBytes(description).value_or(0);
    if (!firstWrite_) firstWrite_ = clock_();
    bytesWritten_ += bytes;
    lastRecordBytes_ = bytes;
    return;
  }
  if (code == tDownloadCodeEvent_err_writing) bytesWritten_ -= lastRecordBytes_;
  lastRecordBytes_ = 0;
}

double ProgressMeter::elapsedSeconds() const {
  return clock_() - start_;
}

std::optional<double> ProgressMeter::fraction() const {
  if (!totalBytes_) return std::nullopt;
  if (*totalBytes_ <= 0) return 1.0;
  return std::clamp(static_cast<double>(bytesWritten_) / static_cast<double>(*totalBytes_), 0.0,
                    1.0);
}

std::optional<double> ProgressMeter::bytesPerSecond() const {
  if (!firstWrite_) return std::nullopt;
  const double seconds = clock_() - *firstWrite_;
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(bytesWritten_) / seconds;
}

std::optional<double> ProgressMeter::secondsLeft() const {
  const auto rate = bytesPerSecond();
  if (!totalBytes_ || !rate || *rate <= 0) return std::nullopt;
  const auto left = std::max<std::int64_t>(0, *totalBytes_ - bytesWritten_);
  return static_cast<double>(left) / *rate;
}

std::optional<std::int64_t> ProgressMeter::WriteEventBytes(const std::string& description) {
  const std::string_view text = description;
  const std::string_view begin = event_text::kWriteMemoryBegin;
  const std::string_view middle = event_text::kWriteMemoryMiddle;
  const std::string_view end = event_text::kWriteMemoryEnd;
  if (!text.starts_with(begin) || !text.ends_with(end)) return std::nullopt;
  const auto dataStart = text.find(middle, begin.size());
  if (dataStart == std::string_view::npos) return std::nullopt;
  const auto first = dataStart + middle.size();
  if (first + end.size() > text.size()) return std::nullopt;
  const auto length = text.size() - end.size() - first;
  return static_cast<std::int64_t>(length / 2);
}

}  // namespace ostrane::cli
