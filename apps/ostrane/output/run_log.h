// RunLog: what -v and --log FILE show of a run: every LonTalk frame sent and received, one line
// each ("> " out, "< " in, then the frame as the codec describes it), or with a Layer 5
// interface (usb, lonnet) every LDV message exchanged with it ("> ldv 12 req tag 3 ..."), and
// with --log the events too, each line of the file after its UTC time stamp; the run ends the
// file with each device's result and the summary (Note).
//
// -v writes the frames to stderr as they pass; --log FILE writes frames and events to the file
// (replaced when it exists, or added to with append). Neither holds the authentication key: the
// local interface's key goes to the local node, never onto the channel, the driver library
// blanks it in the LDV messages it shows, and events never carry it.
//
// Thread-safe: the workers of a parallel batch share one log. Each line is written whole under
// one lock, after the tag of the device (or driver) it belongs to, "[0102030405AB] ", so that
// lines of devices loading at once never mix.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace ostrane::cli {

using FrameObserver = std::function<void(bool outgoing, std::span<const std::uint8_t> frame,
                                         std::chrono::microseconds channelTime)>;

class RunLog {
 public:
  // verbose: frames to err. logPath: empty for no file; throws UsageError when it cannot be
  // written.
  RunLog(std::ostream& err, bool verbose, const std::string& logPath, bool append = false);

  bool active() const { return verbose_ || file_ != nullptr; }
  // tag: the device or driver the line belongs to; empty in a run of one device at a time.
  void Frame(bool outgoing, std::span<const std::uint8_t> frame, const std::string& tag = {});
  // A message exchanged with a Layer 5 interface, as the driver library describes it.
  void LinkMessage(bool outgoing, const std::string& description);
  void Event(std::int32_t type, std::int32_t code, const std::string& description,
             const std::string& tag = {});
  // A line of the file alone: results and the summary.
  void Note(const std::string& line);
  // A line of the tool's own about how the run was set up: to err with -v, to the file too.
  void Remark(const std::string& line) { Trace(line); }

 private:
  void ToFile(const std::string& line);
  // A trace line: to err with -v, to the file with --log.
  void Trace(const std::string& line);

  std::ostream& err_;
  bool verbose_;
  std::unique_ptr<std::ostream> file_;
  std::mutex mutex_;
};

// The observer for ServiceOptions: nothing when the log is not active. tag, when given, is read
// at each frame: the worker that owns it changes it only between two devices.
FrameObserver LogFrames(RunLog& log, const std::string* tag = nullptr);
// The same for ServiceOptions::linkTrace.
std::function<void(bool outgoing, const std::string& description)> LogLinkMessages(RunLog& log);

// "[0102030405AB] " for a tag, nothing without one.
std::string TagPrefix(const std::string& tag);

// "> SPDU request tid=3 from 1/126 to nid 0102030405AB ..." (or the bytes in hexadecimal for a
// frame the codec cannot read).
std::string FrameLine(bool outgoing, std::span<const std::uint8_t> frame);

}  // namespace ostrane::cli
