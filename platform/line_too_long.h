// LineTooLong: the fault of a text file whose line passes its format's bound. A reader that
// judges a file before using it (the NXE pre-flight) tells it from the faults of opening and
// reading, because it is a fault of the file's content: the file is bad at that line.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ostrane {

class LineTooLong : public std::runtime_error {
 public:
  LineTooLong(const std::string& path, long line, std::size_t mostLineLength)
      : std::runtime_error(path + ":" + std::to_string(line) + ": line longer than " +
                           std::to_string(mostLineLength) + " characters"),
        line_(line) {}

  // The physical line (from 1) that is too long.
  long line() const { return line_; }

 private:
  long line_;
};

}  // namespace ostrane
