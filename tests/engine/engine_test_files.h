// Files and recorders the engine tests share: a temporary directory for XIF and NXE files,
// NXE lines with valid Intel-hex checksums, a small XIF, and a recorder of DownloadEvent.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/download_event.h"

namespace ostrane::test {

// A directory of its own under the system's temporary directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrane-engine-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes the lines, each ended by CR LF, and returns the file's path.
  std::string Write(const std::string& name, const std::vector<std::string>& lines) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : lines) {
      out << line << "\r\n";
    }
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

inline std::string Hex(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value /= 16) {
    text[static_cast<std::size_t>(i)] = kDigits[value % 16];
  }
  return text;
}

// One Intel-hex line: count from the data, and the checksum that makes all bytes add to 0.
inline std::string NxeLine(std::uint16_t address, const std::vector<std::uint8_t>& data,
                           std::uint8_t type = 0) {
  std::uint32_t sum =
      static_cast<std::uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line =
      ":" + Hex(static_cast<std::uint32_t>(data.size()), 2) + Hex(address, 4) + Hex(type, 2);
  for (std::uint8_t b : data) {
    line += Hex(b, 2);
    sum += b;
  }
  return line + Hex((256 - sum % 256) % 256, 2);
}

inline const std::string kEndRecord = ":00000001FF";
inline const std::string kResetMarker = ":0000000000";

// Data bytes 0, 1, 2, ... n - 1 plus start.
inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t start = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<std::uint8_t>(start + i);
  }
  return bytes;
}

// A record's second line with the given digits at characters 8 (direction), 10 (service type),
// 14 (authenticated) and 18 (priority).
inline std::string Flags(char direction, char service, char authenticated, char priority) {
  std::string line = "0 1 63 0 0 1 0 1 0 1 0 0 0";
  line[7] = direction;
  line[9] = service;
  line[13] = authenticated;
  line[17] = priority;
  return line;
}

inline const std::string kProgramIdLine = "80:00:0C:50:3C:03:04:56";

// An XIF: version on line 1, the program ID on line 4, `fields` fields on line 5 with the alias
// count in field 19 (when there are that many), model and firmware on line 6, then the records.
inline std::vector<std::string> Xif(const std::string& version, int fields, int aliasCount,
                                    const std::vector<std::string>& records,
                                    const std::string& programIdLine = kProgramIdLine,
                                    const std::string& modelLine = "3 15 16 0 0") {
  std::string line5;
  for (int i = 1; i <= fields; ++i) {
    line5 += (i == 1 ? "" : " ") + (i == 19 ? std::to_string(aliasCount) : std::string("0"));
  }
  std::vector<std::string> lines = {
      "File: device.xif written by hand, XIF Version " + version,
      "Copyright line",
      "",
      "# a comment line, not counted",
      "Run on a test",
      programIdLine,
      line5,
      modelLine,
  };
  lines.insert(lines.end(), records.begin(), records.end());
  return lines;
}

struct Event {
  std::int32_t type = 0;
  std::int32_t code = 0;
  std::string text;
};

class EventRecorder : public DownloadEventTarget {
 public:
  std::vector<Event> events;
  // Called with each event after it is recorded, as a host's handler would be.
  std::function<void(const Event&)> onEvent;

  void RaiseDownloadEvent(std::int32_t typeEvent, std::int32_t codeEvent,
                          const std::string& description) override {
    events.push_back({typeEvent, codeEvent, description});
    if (onEvent) {
      onEvent(events.back());
    }
  }

  std::vector<std::int32_t> Codes() const {
    std::vector<std::int32_t> codes;
    for (const Event& e : events) {
      codes.push_back(e.code);
    }
    return codes;
  }
  std::vector<std::string> Texts(std::int32_t code) const {
    std::vector<std::string> texts;
    for (const Event& e : events) {
      if (e.code == code) {
        texts.push_back(e.text);
      }
    }
    return texts;
  }
};

}  // namespace ostrane::test
