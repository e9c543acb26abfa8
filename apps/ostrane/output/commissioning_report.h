// CommissioningReport: the record of a batch an integrator hands over, one row per device of
// the list: what was in it, what is in it now, whether it was verified, when and through which
// interface; devices never started are rows too, with the reason.
//
// The format follows the name: FILE.csv is comma-separated values with a header line (RFC 4180
// quoting, lines ending in LF as other text files of the tool do); FILE.json is one JSON object per
// line, so that either file holds whole rows only, however the run ends. Each row is written and
// flushed as its device finishes; the rows of devices not started follow at the end of the run.
// Thread-safe: workers of a parallel batch write their rows through one report.
//
// ReadResumeList reads such a report back: the devices whose row does not say "done" or
// "current" are the ones a resumed run loads, in the order of the report.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/ostrane/inputs/neuron_id_list.h"
#include "apps/ostrane/output/download_reporter.h"

namespace ostrane::cli {

// What every row of one run shares.
struct ReportFiles {
  std::string xifPath;
  std::string nxePath;
  std::string nxeSha256;
};

class CommissioningReport {
 public:
  // Throws UsageError for a name that is neither .csv nor .json, or a file that cannot be
  // written; the file is replaced.
  CommissioningReport(const std::string& path, ReportFiles files);

  void Device(const DeviceOutcome& outcome);
  void NotStarted(const std::string& neuronId, const std::string& driverName,
                  const std::string& reason);

 private:
  struct Row;
  void Write(const Row& row);

  bool csv_;
  ReportFiles files_;
  std::ofstream file_;
  std::mutex mutex_;
};

// "done", "current", "failed": the status column of a device that ran.
std::string ReportStatus(const DeviceOutcome& outcome);

// The devices of a report left to do, each with "REPORT:LINE" as its origin. Throws UsageError
// for a file that is not such a report.
std::vector<NeuronIdEntry> ReadResumeList(const std::string& path);

// The SHA-256 of a file's bytes in lower-case hexadecimal; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// The fields of one CSV line (RFC 4180: quoted fields may hold commas and doubled quotes).
std::vector<std::string> SplitCsvLine(const std::string& line);

}  // namespace ostrane::cli
