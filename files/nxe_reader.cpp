#include "files/nxe_reader.h"

#include <exception>

#include "platform/text_file.h"

namespace ostrane {

namespace {

// Mark, count (2), address (4), type (2), checksum (2): a line without data.
constexpr std::size_t kFramingChars = 11;
constexpr int kDataRecord = 0x00;
constexpr int kEndOfFileRecord = 0x01;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of the hexadecimal digits line[at, at + n); -1 when one of them is not a digit.
int HexField(const std::string& line, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const int d = HexDigit(line[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

bool ParseNxeLine(const std::string& line, NxeRecord& record) {
  // Every count is judged against the exact length, so a short line is refused before it is read.
  if (line.size() < kFramingChars) return true;
  const int count = HexField(line, 1, 2);
  if (count < 0 || line.size() != kFramingChars + 2 * static_cast<std::size_t>(count)) return true;
  const int address = HexField(line, 3, 4);
  const int type = HexField(line, 7, 2);
  const int checksum = HexField(line, line.size() - 2, 2);
  if (address < 0 || checksum < 0) return true;
  if (type != kDataRecord && type != kEndOfFileRecord) return true;

  // Intel hex: all bytes of the record, checksum included, add up to 0 modulo 256.
  int sum = count + (address >> 8) + (address & 0xFF) + type + checksum;
  for (int i = 0; i < count; ++i) {
    const int byte = HexField(line, 9 + 2 * static_cast<std::size_t>(i), 2);
    if (byte < 0) return true;
    sum += byte;
  }
  if (sum % 256 != 0) return true;

  record.count = count;
  record.address = address;
  record.data = line.substr(9, 2 * static_cast<std::size_t>(count));
  record.checksum = checksum;
  return false;
}

bool ReadNxeProgramId(const std::string& path, std::string& programID) {
  try {
    TextFile f(path, kNxeMostLineLength);
    NxeRecord record;
    while (!f.AtEnd()) {
      if (ParseNxeLine(f.ReadLine(), record)) return true;
      if (record.address <= kProgramIdAddress &&
          kProgramIdAddress < record.address + record.count) {
        // As many of the 8 bytes as this one record holds; the rest of the file is not read.
        const auto offset = static_cast<std::size_t>(2 * (kProgramIdAddress - record.address));
        programID = record.data.substr(offset, 16);
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace ostrane
