// The tool's own input files (settings documents, Neuron ID lists, authentication key files):
// read whole, safely, and split into lines within a bound.
//
// ReadInputFile takes only a regular file (a FIFO, a terminal or /dev/zero named by mistake
// must neither hang the tool nor fill its memory; platform/regular_file.h) of at most
// mostBytes bytes. InputLines hands out its lines as every reader of the project does: LF, CR LF
// and a lone CR each end a line, a last line needs no end. A line longer than the format's bound
// is a format error naming the source and the line, found before more of it is held.
//
// Failures throw UsageError ("FILE: cannot read: not a regular file", "FILE:3: line longer than
// 1024 characters"); neither names any of the file's content.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace ostrane::cli {

std::string ReadInputFile(const std::string& path, std::size_t mostBytes);

class InputLines {
 public:
  // Reads from in, which must outlive the object; source names it in errors.
  InputLines(std::istream& in, std::string source, std::size_t mostLineLength);

  // The next line without its end into line; false at the end of the input.
  bool Next(std::string& line);
  // The number of the line Next gave last, from 1.
  long lineNumber() const { return lineNumber_; }

 private:
  std::istream& in_;
  std::string source_;
  std::size_t mostLineLength_;
  long lineNumber_ = 0;
};

}  // namespace ostrane::cli
