// TerminalReporter: a download on a terminal. One status line per device is redrawn in place
// (carriage return, clear to end of line): the current stage while the device is checked and
// configured, and while the image is written a bar with the share written, bytes, rate and
// time left, redrawn at most ten times a second:
//   0102030405AB  [########--------]  52%  16.0 KiB/30.7 KiB  4.1 KiB/s  ETA 0:04
// Warnings and errors are printed as event lines above it and stay. While the device is silent
// and a request goes out again, the line shows the attempt and the time waited ("no answer:
// attempt 3, 1.2 s waited") until an answer comes. When the device is done the status line is
// replaced by its outcome ("0102030405AB  done: 30.7 KiB in 7.5 s", on the simulated channel
// followed by the modelled time it took there, "(8.2 s on the simulated channel)"); the run ends
// as with PlainReporter.
//
// The line is fitted to the terminal's width as it is at each redraw, so a resized window is
// followed at the next event; a narrow one narrows the bar before the rate and the time left
// go (progress_line.h). In a batch each status line starts with the device's place in it
// ("[2/3] ") and each warning or error line with the device's Neuron ID, and the line below the
// status line counts the batch as a parallel batch does (batch_counter_line.h):
//   [2/3] 0102030405AC  Getting device's state ...
//   batch: 1 done, 0 failed, 1 running, 1 left, ETA 0:02
// The cursor stays on the status line; the counter is redrawn with it and cleared at the end.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "apps/ostrane/output/download_reporter.h"

namespace ostrane::cli {

class TerminalReporter final : public DownloadReporter {
 public:
  // columns: the terminal's width; the status line is cut to fit it.
  TerminalReporter(std::ostream& out, std::ostream& err, int columns = 80)
      : TerminalReporter(out, err, [columns] { return columns; }) {}
  // columns: asked at each redraw.
  TerminalReporter(std::ostream& out, std::ostream& err, std::function<int()> columns)
      : out_(out), err_(err), columns_(std::move(columns)) {}

  void BeginRun(std::size_t devices) override { devices_ = devices; }
  void BeginDevice(const std::string& neuronId, const ProgressMeter& meter) override;
  void OnEvent(std::int32_t type, std::int32_t code, const std::string& description,
               const ProgressMeter& meter) override;
  void OnLinkWait(std::int64_t attempt, double secondsWaiting) override;
  void EndDevice(const DeviceOutcome& outcome) override;
  void EndRun(const RunOutcome& outcome) override;

  // The bar's status text for the meter's state, without the Neuron ID.
  static std::string ProgressText(const ProgressMeter& meter);

 private:
  void Show(const std::string& text);
  void ShowProgress(const ProgressMeter& meter);
  std::string Prefix() const;
  std::size_t Width() const;
  // The line cut to the terminal's width.
  std::string Fit(std::string line) const;
  bool batch() const { return devices_ > 1; }
  // In a batch: the counter on the line below the cursor's, the cursor back where it was.
  void ShowCounterBelow();
  std::string CounterLine() const;

  std::ostream& out_;
  std::ostream& err_;
  std::function<int()> columns_;
  std::size_t devices_ = 1;
  std::size_t deviceNumber_ = 0;
  std::string neuronId_;
  std::string status_;
  std::optional<double> lastBar_;  // when the bar was last drawn, on the meter's clock
  bool running_ = false;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  double secondsForEnded_ = 0;
};

}  // namespace ostrane::cli
