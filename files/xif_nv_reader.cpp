#include "files/xif_nv_reader.h"

#include <limits>
#include <stdexcept>
#include <string_view>

#include "files/numeric_value.h"
#include "files/xif_reader.h"

namespace ostrane {

namespace {

constexpr std::int32_t kVersionLine = 1;
constexpr std::int32_t kAliasLine = 5;
constexpr std::int32_t kDynamicNvField = 17;
constexpr std::int32_t kAliasField = 19;
// Alias counts first appeared in XIF 3.1 (written 3.01 or 3.1).
constexpr std::int32_t kFirstVersionWithAliases = 301;

// Positions (from 1) of the record's second line holding one digit each.
constexpr std::size_t kDirectionChar = 8;
constexpr std::size_t kServiceTypeChar = 10;
constexpr std::size_t kAuthenticatedChar = 14;
constexpr std::size_t kPriorityChar = 18;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool StartsRecord(const std::string& line) {
  return Upper(line.substr(0, 4)) == "VAR ";
}

// One character read alone as a number; a position beyond the line is 0.
std::int16_t DigitAt(const std::string& line, std::size_t position) {
  if (position > line.size()) return 0;
  return NumericValue16(std::string_view(line).substr(position - 1, 1));
}

}  // namespace

XifNvReader::XifNvReader(const std::string& path) : path_(path) {
  file_.emplace(path, kXifMostLineLength);
}

void XifNvReader::Fault(const std::string& what) const {
  const long line = file_ ? file_->lineNumber() : 0;
  throw std::runtime_error(path_ + ":" + std::to_string(line) + ": " + what);
}

std::optional<XifNvRecord> XifNvReader::Next() {
  while (file_ && !file_->AtEnd()) {
    std::string line;
    tools_.ReadXifLine(*file_, line, counter_);
    if (line.empty()) break;
    if (counter_ == kVersionLine) {
      ReadVersion(line);
    } else if (counter_ == kAliasLine) {
      ReadTableCounts(line);
    } else if (StartsRecord(line)) {
      return ReadRecord(line);
    }
  }
  file_.reset();
  return std::nullopt;
}

void XifNvReader::ReadVersion(const std::string& line) {
  const std::string upper = Upper(line);
  std::size_t end = std::string::npos;
  for (const std::string_view keyword : {"XIF VERSION", "VERSION"}) {
    const std::size_t at = upper.find(keyword);
    if (at != std::string::npos) {
      end = at + keyword.size();
      break;
    }
  }
  if (end == std::string::npos) return;  // no version written: xifVersion stays 0
  if (end >= line.size()) Fault("version keyword without a version number");

  // The one character after the keyword is the blank that separates it from the number.
  const std::string text = line.substr(end + 1);
  const std::size_t dot = text.find('.');
  try {
    std::int64_t version = 0;
    if (dot == std::string::npos) {
      version = std::int64_t{NumericValue32(text)} * 100;
    } else {
      version = std::int64_t{NumericValue32(std::string_view(text).substr(0, dot))} * 100 +
                NumericValue32(std::string_view(text).substr(dot + 1));
    }
    if (version < std::numeric_limits<std::int32_t>::min() ||
        version > std::numeric_limits<std::int32_t>::max()) {
      Fault("XIF version \"" + text + "\" does not fit 32 bits");
    }
    xifVersion_ = static_cast<std::int32_t>(version);
  } catch (const std::overflow_error& e) {
    Fault(std::string("XIF version: ") + e.what());
  }
}

void XifNvReader::ReadTableCounts(const std::string& line) {
  std::int32_t nFields = 0;
  std::vector<std::string> fields;
  tools_.ExtractFields(line, nFields, fields, " ");
  if (xifVersion_ < kFirstVersionWithAliases || nFields < kAliasField) return;
  try {
    aliasCount_ = NumericValue32(fields[kAliasField]);
  } catch (const std::overflow_error& e) {
    Fault(std::string("alias count: ") + e.what());
  }
  try {
    dynamicNvCount_ = NumericValue32(fields[kDynamicNvField]);
  } catch (const std::overflow_error& e) {
    Fault(std::string("dynamic NV count: ") + e.what());
  }
  if (dynamicNvCount_ < 0) Fault("dynamic NV count below 0");
}

XifNvRecord XifNvReader::ReadRecord(const std::string& line) {
  XifNvRecord record;
  record.line = file_->lineNumber();

  // After "VAR ": name, NV index, two values not used here, and the array count as the rest.
  const std::string rest = line.substr(4);
  const std::size_t first = rest.find(' ');
  const std::size_t second = first == std::string::npos ? first : rest.find(' ', first + 1);
  if (second == std::string::npos) Fault("VAR record ends before the field after its NV index");
  std::string tail = rest.substr(second + 1);
  const std::size_t third = tail.find(' ');
  const std::size_t fourth = third == std::string::npos ? third : tail.find(' ', third + 1);
  if (fourth != std::string::npos) tail.erase(0, fourth + 1);
  try {
    record.nvIndex = NumericValue16(std::string_view(rest).substr(first + 1, second - first - 1));
    record.arrayCount = NumericValue16(tail);
  } catch (const std::overflow_error& e) {
    Fault(std::string("VAR record: ") + e.what());
  }

  if (file_->AtEnd()) Fault("VAR record without its second line");
  // Taken as it stands: a blank or "#" line here is still the record's second line.
  const std::string flags = file_->ReadLine();
  record.direction = DigitAt(flags, kDirectionChar);
  record.serviceType = DigitAt(flags, kServiceTypeChar);
  record.authenticated = DigitAt(flags, kAuthenticatedChar);
  record.priority = DigitAt(flags, kPriorityChar);
  return record;
}

}  // namespace ostrane
