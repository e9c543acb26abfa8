#include "apps/ostrane/output/commissioning_report.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/ostrane/cli_error.h"
#include "apps/ostrane/inputs/input_file.h"
#include "apps/ostrane/inputs/neuron_id_text.h"
#include "apps/ostrane/output/failure_causes.h"
#include "apps/ostrane/output/json_line.h"

namespace ostrane::cli {

namespace {

// A report lists at most the devices of a Neuron ID file; its lines hold a cause or two.
constexpr std::size_t kMostReportBytes = 256 << 20;
constexpr std::size_t kMostReportLineLength = 64 << 10;

const std::vector<std::string> kColumns = {"neuron_id",
                                           "driver",
                                           "status",
                                           "result",
                                           "message",
                                           "cause",
                                           "state",
                                           "verified",
                                           "program_id_before",
                                           "program_id_after",
                                           "xif",
                                           "nxe",
                                           "nxe_sha256",
                                           "start_utc",
                                           "end_utc",
                                           "requests",
                                           "bytes"};

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The cells of one row, in the order of kColumns.
struct CommissioningReport::Row {
  std::vector<std::string> cells;
};

std::string ReportStatus(const DeviceOutcome& outcome) {
  if (outcome.current) return "current";
  return outcome.result == OstraneResult_succeed ? "done" : "failed";
}

CommissioningReport::CommissioningReport(const std::string& path, ReportFiles files)
    : csv_(EndsWith(path, ".csv")), files_(std::move(files)) {
  if (!csv_ && !EndsWith(path, ".json")) {
    throw UsageError("--report: " + path + ": the name must end in .csv or .json");
  }
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) throw UsageError("--report: " + path + ": cannot write");
  if (csv_) Write(Row{kColumns});
}

void CommissioningReport::Device(const DeviceOutcome& outcome) {
  const CauseParts parts = SplitCauses(outcome.result, outcome.causes);
  Write(Row{{outcome.neuronId, outcome.driverName, ReportStatus(outcome),
             std::to_string(outcome.result), outcome.message, parts.cause, parts.state,
             outcome.verified ? "yes" : "no", outcome.programIdBefore, outcome.programIdAfter,
             files_.xifPath, files_.nxePath, files_.nxeSha256, outcome.startUtc, outcome.endUtc,
             std::to_string(outcome.requests), std::to_string(outcome.bytesWritten)}});
}

void CommissioningReport::NotStarted(const std::string& neuronId, const std::string& driverName,
                                     const std::string& reason) {
  Write(Row{{neuronId, driverName, "not started", "", reason, "", "device untouched", "no", "", "",
             files_.xifPath, files_.nxePath, files_.nxeSha256, "", "", "0", "0"}});
}

void CommissioningReport::Write(const Row& row) {
  const std::lock_guard lock(mutex_);
  if (csv_) {
    std::string line;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      line += (i == 0 ? "" : ",") + CsvField(row.cells[i]);
    }
    file_ << line << '\n' << std::flush;
    return;
  }
  nlohmann::ordered_json object;
  for (std::size_t i = 0; i < kColumns.size(); ++i) object[kColumns[i]] = row.cells[i];
  WriteJsonLine(file_, object);
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<NeuronIdEntry> ReadResumeList(const std::string& path) {
  std::istringstream in(ReadInputFile(path, kMostReportBytes));
  InputLines lines(in, path, kMostReportLineLength);
  const bool csv = EndsWith(path, ".csv");
  std::vector<NeuronIdEntry> left;
  std::string line;
  bool header = csv;
  while (lines.Next(line)) {
    if (line.empty()) continue;
    const std::string origin = path + ":" + std::to_string(lines.lineNumber());
    std::string id;
    std::string status;
    if (csv) {
      const std::vector<std::string> fields = SplitCsvLine(line);
      if (header) {
        if (fields.size() < 3 || fields[0] != kColumns[0] || fields[2] != kColumns[2]) {
          throw UsageError(origin + ": not a commissioning report (no header line)");
        }
        header = false;
        continue;
      }
      if (fields.size() < 3) throw UsageError(origin + ": a row without its status");
      id = fields[0];
      status = fields[2];
    } else {
      const auto object = nlohmann::json::parse(line, nullptr, false);
      if (!object.is_object() || !object.contains("neuron_id") || !object.contains("status") ||
          !object["neuron_id"].is_string() || !object["status"].is_string()) {
        throw UsageError(origin + ": not a row of a commissioning report");
      }
      id = object["neuron_id"].get<std::string>();
      status = object["status"].get<std::string>();
    }
    if (status == "done" || status == "current") continue;
    left.push_back(NeuronIdEntry{RequireNeuronId(id, origin), origin});
  }
  return left;
}

std::string FileSha256(const std::string& path) {
  std::string content;
  try {
    content = ReadInputFile(path, kMostReportBytes);
  } catch (const UsageError&) {
    return {};
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
      1) {
    return {};
  }
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    std::array<char, 3> pair{};
    std::snprintf(pair.data(), pair.size(), "%02x", digest[i]);
    hex += pair.data();
  }
  return hex;
}

}  // namespace ostrane::cli
