// RunLog: what -v and --log FILE show of a run: every LonTalk frame sent and received, one line
// each ("> " out, "< " in, then the frame as the codec describes it), or with a Layer 5
// interface (usb, lonnet) every LDV message exchanged with it ("> ldv 12 req tag 3 ..."), and
// with --log the events too, each line of the file after its UTC time stamp.
//
// -v writes the frames to stderr as they pass; --log FILE writes frames and events to the file
// (replaced when it exists). Neither holds the authentication key: the local interface's key
// goes to the local node, never onto the channel, the driver library blanks it in the LDV
// messages it shows, and events never carry it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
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
  RunLog(std::ostream& err, bool verbose, const std::string& logPath);

  bool active() const { return verbose_ || file_ != nullptr; }
  void Frame(bool outgoing, std::span<const std::uint8_t> frame);
  // A message exchanged with a Layer 5 interface, as the driver library describes it.
  void LinkMessage(bool outgoing, const std::string& description);
  void Event(std::int32_t type, std::int32_t code, const std::string& description);

 private:
  void ToFile(const std::string& line);
  // A trace line: to err with -v, to the file with --log.
  void Trace(const std::string& line);

  std::ostream& err_;
  bool verbose_;
  std::unique_ptr<std::ostream> file_;
};

// The observer for ServiceOptions: nothing when the log is not active.
FrameObserver LogFrames(RunLog& log);
// The same for ServiceOptions::linkTrace.
std::function<void(bool outgoing, const std::string& description)> LogLinkMessages(RunLog& log);

// "> SPDU request tid=3 from 1/126 to nid 0102030405AB ..." (or the bytes in hexadecimal for a
// frame the codec cannot read).
std::string FrameLine(bool outgoing, std::span<const std::uint8_t> frame);

}  // namespace ostrane::cli
