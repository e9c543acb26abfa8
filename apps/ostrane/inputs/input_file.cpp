/*
 * ReadInputFile loads a whole bounded file through ReadRegularFile and turns its failure text into
 * a UsageError. InputLines then walks a stream one character at a time, counting lines and
 * refusing any line over the bound.
 */
#include "apps/ostrane/inputs/input_file.h"

#include <optional>

#include "apps/ostrane/cli_error.h"
#include "platform/regular_file.h"

namespace ostrane::cli {

std::string ReadInputFile(const std::string& path, std::size_t mostBytes) {
  std::string error;
  std::optional<std::string> content = ReadRegularFile(path, mostBytes, error);
  if (!content) throw UsageError(path + ": cannot read: " + error);
  return std::move(*content);
}

InputLines::InputLines(std::istream& in, std::string source, std::size_t mostLineLength)
    : in_(in), source_(std::move(source)), mostLineLength_(mostLineLength) {}

bool InputLines::Next(std::string& line) {
  using Traits = std::istream::traits_type;
  line.clear();
  std::streambuf* buffer = in_.rdbuf();
  // A peek at the end returns false without counting a line, so an empty input gives no lines and
  // a final LF adds no empty one.
  if (buffer == nullptr || Traits::eq_int_type(buffer->sgetc(), Traits::eof())) return false;
  ++lineNumber_;
  for (;;) {
    const Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof()) || c == '\n') return true;
    if (c == '\r') {
      // CR LF is one line end, not a line end and an empty line.
      if (buffer->sgetc() == '\n') buffer->sbumpc();
      return true;
    }
    // Checked before appending, so a line of exactly mostLineLength characters passes and the next
    // character throws.
    if (line.size() == mostLineLength_) {
      throw UsageError(source_ + ":" + std::to_string(lineNumber_) + ": line longer than " +
                       std::to_string(mostLineLength_) + " characters");
    }
    line.push_back(Traits::to_char_type(c));
  }
}

}  // namespace ostrane::cli
