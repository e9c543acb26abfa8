#include "apps/ostrane/run_log.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/text_report.h"
#include "lon/frame.h"
#include "platform/output_file.h"

namespace ostrane::cli {

namespace {

// "2026-12-13T01:02:03.456Z"
std::string UtcStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::array<char, 48> full{};
  std::snprintf(full.data(), full.size(), "%.*s.%03dZ", static_cast<int>(n), text.data(),
                static_cast<int>(millis));
  return full.data();
}

}  // namespace

std::string FrameLine(bool outgoing, std::span<const std::uint8_t> frame) {
  std::string line = outgoing ? "> " : "< ";
  if (const auto decoded = lon::Frame::Decode(frame)) return line + decoded->Describe();
  line += "undecodable frame";
  for (const std::uint8_t byte : frame) {
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), " %02X", byte);
    line += hex.data();
  }
  return line;
}

FrameObserver LogFrames(RunLog& log) {
  if (!log.active()) return {};
  return [&log](bool outgoing, std::span<const std::uint8_t> frame,
                std::chrono::microseconds /*channelTime*/) { log.Frame(outgoing, frame); };
}

RunLog::RunLog(std::ostream& err, bool verbose, const std::string& logPath)
    : err_(err), verbose_(verbose) {
  if (logPath.empty()) return;
  // Private and never through a planted link (output_file.h): the log holds frames.
  std::string why;
  file_ = OpenOutputStream(logPath, false, why);
  if (!file_) throw UsageError(logPath + ": cannot write: " + why);
}

void RunLog::Frame(bool outgoing, std::span<const std::uint8_t> frame) {
  if (active()) Trace(FrameLine(outgoing, frame));
}

void RunLog::Trace(const std::string& line) {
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

void RunLog::Event(std::int32_t type, std::int32_t code, const std::string& description) {
  ToFile(FormatEventLine(type, code, description));
}

void RunLog::ToFile(const std::string& line) {
  if (file_) *file_ << UtcStamp() << ' ' << line << '\n' << std::flush;
}

}  // namespace ostrane::cli
