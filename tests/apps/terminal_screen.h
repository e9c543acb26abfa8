// A small model of a terminal that understands what the reporters write to it: carriage
// return, line feed, cursor up, clear line, clear down. Screen gives the lines it would show.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace ostrane::cli {

inline std::vector<std::string> Screen(const std::string& output) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
      if (row == lines.size()) lines.emplace_back();
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t j = i + 2;
      std::size_t count = 0;
      while (j < output.size() && std::isdigit(static_cast<unsigned char>(output[j]))) {
        count = count * 10 + static_cast<std::size_t>(output[j++] - '0');
      }
      const char command = output[j];
      if (command == 'A') row -= std::min(row, count);
      if (command == 'K') lines[row].resize(std::min(lines[row].size(), column));
      if (command == 'J') {
        lines[row].resize(std::min(lines[row].size(), column));
        lines.resize(row + 1);
      }
      i = j;
    } else {
      if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
      lines[row][column++] = c;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace ostrane::cli
