// TextFile: a text file opened for one reading, line by line, with an end-of-file test.
//
// CR LF, a lone CR and a lone LF each end a line; a last line without an end is still a line,
// and a file ending with a line end has no empty line after it. Lines are handed out without
// their end and otherwise unchanged (8-bit text, no trimming). The file is closed when the
// object ends, on every path out of its reader.
//
// Open failure and read errors throw std::runtime_error whose text names the path: callers
// either turn that into a failed flag or let it end a download as a fault.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace ostrane {

class TextFile {
 public:
  explicit TextFile(const std::string& path);  // throws std::runtime_error when it cannot open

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
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  int Peek();

  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  long lineNumber_ = 0;
};

}  // namespace ostrane
