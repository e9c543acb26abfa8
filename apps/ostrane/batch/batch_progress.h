// BatchProgress: a parallel batch on a terminal, one status line per device that is loading.
//
// The lines of the running devices form a block at the bottom of stderr, redrawn in place
// (cursor up over the block, each line cleared and written again) whenever a device starts,
// changes stage or ends, and while images are written at most ten times a second. Each line is
// the device's place in the list, its Neuron ID and its stage, or the bar of TerminalReporter,
// cut to the terminal's width; the last line counts the batch, with the time left at the pace
// of the devices ended so far:
//   [1/12] 0102030405A1  [######----------]  40%  12.8 KiB/32.1 KiB  1.2 KiB/s  ETA 0:16
//   [2/12] 0102030405A2  Getting device's buffers size ...
//   batch: 0 done, 0 failed, 2 running, 10 left
// Warnings and errors are printed above the block with the device's Neuron ID in front and
// stay; a device that ends leaves its line and gets its outcome above the block, as
// TerminalReporter writes it. The run ends as with PlainReporter (summary, failure line).
//
// ParallelDownload calls the Device* members as things happen, one call at a time; the
// DownloadReporter members other than EndRun are not used.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/ostrane/output/download_reporter.h"

namespace ostrane::cli {

class LiveBatchReporter {
 public:
  virtual ~LiveBatchReporter() = default;
  // place counts from 1 in the list of total devices.
  virtual void DeviceStarted(const std::string& neuronId, std::size_t place, std::size_t total) = 0;
  virtual void DeviceEvent(const std::string& neuronId, std::int32_t type, std::int32_t code,
                           const std::string& description, const ProgressMeter& meter) = 0;
  virtual void DeviceEnded(const DeviceOutcome& outcome) = 0;
};

class BatchProgress final : public DownloadReporter, public LiveBatchReporter {
 public:
  // clock: the run's clock, which paces the redraws of the bars.
  BatchProgress(std::ostream& out, std::ostream& err, int columns, Clock clock)
      : out_(out), err_(err), columns_(columns), clock_(std::move(clock)) {}

  void DeviceStarted(const std::string& neuronId, std::size_t place, std::size_t total) override;
  void DeviceEvent(const std::string& neuronId, std::int32_t type, std::int32_t code,
                   const std::string& description, const ProgressMeter& meter) override;
  void DeviceEnded(const DeviceOutcome& outcome) override;

  void BeginDevice(const std::string&, const ProgressMeter&) override {}
  void OnEvent(std::int32_t, std::int32_t, const std::string&, const ProgressMeter&) override {}
  void EndDevice(const DeviceOutcome&) override {}
  void EndRun(const RunOutcome& outcome) override;

 private:
  struct Running {
    std::string neuronId;
    std::string place;  // "[2/12] "
    std::string status;
  };

  std::string CounterLine() const;

  Running* Find(const std::string& neuronId);
  // Moves the cursor to the top of the block and clears from there down.
  void Erase();
  void Draw();

  std::ostream& out_;
  std::ostream& err_;
  int columns_;
  Clock clock_;
  std::vector<Running> running_;
  std::size_t drawn_ = 0;
  std::optional<double> lastBar_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::optional<double> start_;
};

}  // namespace ostrane::cli
