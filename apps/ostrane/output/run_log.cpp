/*
 * Carries a run's trace lines to stderr and to a log file. FrameLine and TagPrefix build the text,
 * and LogFrames and LogLinkMessages return callbacks bound to the RunLog. Each RunLog method that
 * writes takes the mutex first, so lines from parallel workers stay whole. Trace lines go to
 * stderr when verbose and to the file; events and notes go to the file alone, each after a UTC
 * stamp.
 */
#include "apps/ostrane/output/run_log.h"

#include <array>
#include <cstdio>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/output/text_report.h"
#include "apps/ostrane/output/utc_stamp.h"
#include "lon/frame.h"
#include "platform/output_file.h"

namespace ostrane::cli {

std::string FrameLine(bool outgoing, std::span<const std::uint8_t> frame) {
  std::string line = outgoing ? "> " : "< ";
  // A frame the codec decodes is described by it. Any other frame is shown byte by byte, so bytes
  // 0x01 0xAB give "undecodable frame 01 AB".
  if (const auto decoded = lon::Frame::Decode(frame)) return line + decoded->Describe();
  line += "undecodable frame";
  for (const std::uint8_t byte : frame) {
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), " %02X", byte);
    line += hex.data();
  }
  return line;
}

std::string TagPrefix(const std::string& tag) {
  return tag.empty() ? std::string() : "[" + tag + "] ";
}

FrameObserver LogFrames(RunLog& log, const std::string* tag) {
  // The observer is empty when nothing would record frames. The returned lambda holds references
  // to log and tag, so both must outlive every call to it.
  if (!log.active()) return {};
  return [&log, tag](bool outgoing, std::span<const std::uint8_t> frame,
                     std::chrono::microseconds /*channelTime*/) {
    log.Frame(outgoing, frame, tag == nullptr ? std::string() : *tag);
  };
}

RunLog::RunLog(std::ostream& err, bool verbose, const std::string& logPath, bool append)
    : err_(err), verbose_(verbose) {
  if (logPath.empty()) return;
  // Private and never through a planted link (output_file.h): the log holds frames.
  std::string why;
  file_ = OpenOutputStream(logPath, append, why);
  // A file that cannot be opened ends construction with UsageError, so a constructed RunLog has
  // either no path or an open file.
  if (!file_) throw UsageError(logPath + ": cannot write: " + why);
}

void RunLog::Frame(bool outgoing, std::span<const std::uint8_t> frame, const std::string& tag) {
  if (active()) Trace(TagPrefix(tag) + FrameLine(outgoing, frame));
}

void RunLog::Trace(const std::string& line) {
  const std::lock_guard lock(mutex_);
  if (verbose_) err_ << line << '\n' << std::flush;
  ToFile(line);
}

std::function<void(bool outgoing, const std::string& description)> LogLinkMessages(RunLog& log) {
  if (!log.active()) return {};
  return [&log](bool outgoing, const std::string& description) {
    log.LinkMessage(outgoing, description);
  };
}

void RunLog::LinkMessage(bool outgoing, const std::string& description) {
  if (active()) Trace((outgoing ? "> " : "< ") + description);
}

void RunLog::Event(std::int32_t type, std::int32_t code, const std::string& description,
                   const std::string& tag) {
  const std::lock_guard lock(mutex_);
  ToFile(TagPrefix(tag) + FormatEventLine(type, code, description));
}

void RunLog::Note(const std::string& line) {
  const std::lock_guard lock(mutex_);
  ToFile(line);
}

void RunLog::ToFile(const std::string& line) {
  if (file_) *file_ << UtcStamp() << ' ' << line << '\n' << std::flush;
}

}  // namespace ostrane::cli
