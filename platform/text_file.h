// TextFile: a text file opened for one reading, line by line, with an end-of-file test.
//
// CR LF, a lone CR and a lone LF each end a line; a last line without an end is still a line,
// and a file ending with a line end has no empty line after it. Lines are handed out without
// their end and otherwise unchanged (8-bit text, no trimming). The file is closed when the
// object ends, on every path out of its reader.
//
// Only a regular file is opened (platform/regular_file.h): a FIFO or a device is refused at
// once instead of blocking or never ending. A line longer than the format's bound is refused
// too, before more of it is held: every format read this way has short lines, and a file without
// line ends must not fill the memory.
//
// Open failure, a line too long (LineTooLong, platform/line_too_long.h) and read errors throw
// std::runtime_error whose text names the path (and the line): callers either turn that into a
// failed flag or let it end a download as a fault.
#pragma once

#include <cstddef>
#include <string>

#include "platform/regular_file.h"

namespace ostrane {

class TextFile {
 public:
  // The bound of formats that name none.
  static constexpr std::size_t kMostLineLength = 65536;

  // Throws std::runtime_error when it cannot open. Lines may be at most mostLineLength bytes,
  // without their end.
  explicit TextFile(const std::string& path, std::size_t mostLineLength = kMostLineLength);

  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  TextFile(TextFile&&) noexcept = default;
  TextFile& operator=(TextFile&&) noexcept = default;
  ~TextFile() = default;

  // True when no further line can be read.
  bool AtEnd();
  // The next line without its end; the empty text at the end of the file.
  std::string ReadLine();

  const std::string& path() const { return path_; }
  // Number of lines read so far (physical lines, from 1).
  long lineNumber() const { return lineNumber_; }

 private:
  int Peek();

  std::string path_;
  std::size_t mostLineLength_;
  FilePointer file_;
  long lineNumber_ = 0;
};

}  // namespace ostrane
