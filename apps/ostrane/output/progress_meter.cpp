/*
 * Follows one device's download through two stages, writing the image and reading it back, using
 * event codes and description texts. OnEvent adds to the image's count the record size that
 * WriteEventBytes parses from each write event, and takes that record back on a write error that
 * follows it. The read-back's start switches to a second stage, whose count and total
 * VerifiedEventBytes parses. The share, rate and time left are computed on demand from the stage
 * Current selects and from the clock given at construction.
 */
#include "apps/ostrane/output/progress_meter.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "engine/download_event.h"

namespace ostrane::cli {

namespace {

// The decimal number text holds whole; nothing for anything else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Empty text, a trailing character, overflow or a negative value yields nothing. from_chars
  // accepts a leading minus for a signed type, so the value check is what rejects it.
  if (text.empty() || error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

}  // namespace

bool AdvancesProgress(std::int32_t code) {
  return code == tDownloadCodeEvent_writememory || code == tDownloadCodeEvent_verifiedmemory;
}

ProgressMeter::ProgressMeter(Clock clock, std::optional<std::int64_t> totalBytes)
    : clock_(std::move(clock)), start_(clock_()) {
  image_.total = totalBytes;
}

void ProgressMeter::OnEvent(std::int32_t code, const std::string& description) {
  if (code == tDownloadCodeEvent_writememory) {
    // A write event whose text does not parse still starts the stage's clock but counts 0 bytes.
    const std::int64_t bytes = WriteEventBytes(description).value_or(0);
    if (!image_.began) image_.began = clock_();
    image_.done += bytes;
    lastRecordBytes_ = bytes;
    return;
  }
  // Only the record of the write event just before is taken back. Every other event clears
  // lastRecordBytes_, so a second error in a row takes back nothing.
  if (code == tDownloadCodeEvent_err_writing) image_.done -= lastRecordBytes_;
  lastRecordBytes_ = 0;
  if (code == tDownloadCodeEvent_verifymemory) {
    verifying_ = true;
    // The read-back starts afresh: it has no total until the first verified event, and its rate is
    // measured from now.
    readBack_ = Stage{std::nullopt, clock_(), 0};
  } else if (code == tDownloadCodeEvent_verifiedmemory) {
    if (const auto verified = VerifiedEventBytes(description)) {
      readBack_.done = verified->bytes;
      readBack_.total = verified->total;
    }
  }
}

double ProgressMeter::elapsedSeconds() const {
  return clock_() - start_;
}

std::optional<double> ProgressMeter::fraction() const {
  const Stage& stage = Current();
  if (!stage.total) return std::nullopt;
  // A total of 0 or less counts as complete, so there is no division by zero.
  if (*stage.total <= 0) return 1.0;
  return std::clamp(static_cast<double>(stage.done) / static_cast<double>(*stage.total), 0.0, 1.0);
}

std::optional<double> ProgressMeter::bytesPerSecond() const {
  const Stage& stage = Current();
  if (!stage.began) return std::nullopt;
  const double seconds = clock_() - *stage.began;
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(stage.done) / seconds;
}

std::optional<double> ProgressMeter::secondsLeft() const {
  const Stage& stage = Current();
  const auto rate = bytesPerSecond();
  if (!stage.total || !rate || *rate <= 0) return std::nullopt;
  // A count past the total gives 0 seconds left, not a negative time.
  const auto left = std::max<std::int64_t>(0, *stage.total - stage.done);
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
  // Two hexadecimal digits make one data byte: "AB01" between the middle and end texts is 2 bytes,
  // and an odd digit count rounds down.
  return static_cast<std::int64_t>(length / 2);
}

std::optional<ProgressMeter::Verified> ProgressMeter::VerifiedEventBytes(
    const std::string& description) {
  std::string_view text = description;
  const std::string_view begin = event_text::kVerifiedMemoryBegin;
  const std::string_view middle = event_text::kVerifiedMemoryMiddle;
  const std::string_view of = event_text::kVerifiedMemoryOf;
  const std::string_view end = event_text::kVerifiedMemoryEnd;
  if (!text.starts_with(begin) || !text.ends_with(end)) return std::nullopt;
  text.remove_suffix(end.size());
  const auto countsStart = text.find(middle, begin.size());
  if (countsStart == std::string_view::npos) return std::nullopt;
  text.remove_prefix(countsStart + middle.size());
  const auto ofAt = text.find(of);
  if (ofAt == std::string_view::npos) return std::nullopt;
  const auto bytes = WholeNumber(text.substr(0, ofAt));
  const auto total = WholeNumber(text.substr(ofAt + of.size()));
  if (!bytes || !total) return std::nullopt;
  return Verified{*bytes, *total};
}

}  // namespace ostrane::cli
