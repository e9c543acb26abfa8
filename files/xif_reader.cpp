#include "files/xif_reader.h"

#include <exception>

#include "files/ctools.h"
#include "files/numeric_value.h"
#include "platform/text_file.h"

namespace ostrane {

namespace {

constexpr std::int32_t kProgramIdLine = 4;
constexpr std::int32_t kModelLine = 6;

// The first character of each two-digit group of "80:00:0C:50:3C:03:04:56"; whatever stands
// between the groups is not looked at.
std::string ProgramIdOfLine(const std::string& line) {
  std::string id;
  for (std::size_t group = 0; group < 8; ++group) {
    const std::size_t at = group * 3;
    if (at >= line.size()) break;
    id += line.substr(at, 2);
  }
  return id;
}

// Model number (first field) and firmware version (third field); false when the line does not
// hold a third space to end the firmware field or a value does not fit.
bool ReadModelLine(const std::string& line, std::int16_t& modelNo, std::int16_t& firmware) {
  const std::size_t first = line.find(' ');
  if (first == std::string::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return false;
  const std::size_t third = line.find(' ', second + 1);
  if (third == std::string::npos) return false;
  // Both values are taken before either is handed out, so that a failure leaves both unchanged.
  const std::int16_t model = NumericValue16(std::string_view(line).substr(0, first));
  const std::int16_t version =
      NumericValue16(std::string_view(line).substr(second + 1, third - second - 1));
  modelNo = model;
  firmware = version;
  return true;
}

}  // namespace

bool ReadXifInformation(const std::string& path, std::int16_t& modelNo,
                        std::int16_t& FirmWareVersion, std::string& programID) {
  try {
    TextFile f(path, kXifMostLineLength);
    CTools tools;
    std::int32_t counter = 0;
    std::string line;
    while (counter < kModelLine) {
      if (f.AtEnd()) return true;
      tools.ReadXifLine(f, line, counter);
      if (line.empty()) return true;
      if (counter == kProgramIdLine) programID = ProgramIdOfLine(line);
    }
    return !ReadModelLine(line, modelNo, FirmWareVersion);
  } catch (const std::exception&) {
    // Unreadable files and out-of-range numbers are this reader's failures, not faults.
    return true;
  }
}

}  // namespace ostrane
