// XifNvReader: the second reading of an XIF, which rebuilds a device's network-variable
// configuration. It hands out the file's network-variable records one at a time, so that the
// engine sends each record's entries before the next record is read.
//
// Life cycle: construct with the path (the file is opened then and closed when the reader ends
// or reaches the end), call Next() until it returns nothing, then read aliasCount(). Faults (the
// file cannot be opened or read, a malformed record, a value out of range) throw
// std::runtime_error whose text names the file and the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/ctools.h"
#include "platform/text_file.h"

namespace ostrane {

struct XifNvRecord {
  std::int16_t nvIndex = 0;     // index of the first configuration entry
  std::int16_t arrayCount = 0;  // 0 for a single variable; below 0 gives no entries
  std::int16_t direction = 0;
  std::int16_t serviceType = 0;
  std::int16_t authenticated = 0;
  std::int16_t priority = 0;
  long line = 0;  // physical line of the record's first line, for fault descriptions
};

class XifNvReader {
 public:
  explicit XifNvReader(const std::string& path);

  std::optional<XifNvRecord> Next();

  std::int32_t xifVersion() const { return xifVersion_; }
  // Alias entries to reset: field 19 of line 5 from XIF version 3.01 on, else 0.
  std::int32_t aliasCount() const { return aliasCount_; }
  // Network variables the device's NV table holds beyond the file's records: field 17 of line 5
  // (the most dynamic NVs), read on the same terms as the alias count, else 0. A host-based
  // device declares its whole NV table here and has no records, so alias entries only start
  // after these.
  std::int32_t dynamicNvCount() const { return dynamicNvCount_; }
  const std::string& path() const { return path_; }

 private:
  void ReadVersion(const std::string& line);
  void ReadTableCounts(const std::string& line);
  XifNvRecord ReadRecord(const std::string& line);
  // The fault's text prefixed with the file and the physical line last read.
  [[noreturn]] void Fault(const std::string& what) const;

  std::string path_;
  std::optional<TextFile> file_;
  CTools tools_;
  std::int32_t counter_ = 0;
  std::int32_t xifVersion_ = 0;
  std::int32_t aliasCount_ = 0;
  std::int32_t dynamicNvCount_ = 0;
};

}  // namespace ostrane
