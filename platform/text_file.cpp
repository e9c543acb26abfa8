#include "platform/text_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/line_too_long.h"

namespace ostrane {

namespace {

std::string SystemReason(int error) {
  return error != 0 ? std::strerror(error) : "unknown error";
}

}  // namespace

TextFile::TextFile(const std::string& path, std::size_t mostLineLength)
    : path_(path), mostLineLength_(mostLineLength) {
  // Binary mode: line ends are ours to recognise, whatever the platform's text mode would do.
  std::string error;
  file_ = OpenRegularFile(path, error);
  if (!file_) throw std::runtime_error(path_ + ": cannot open (" + error + ")");
}

int TextFile::Peek() {
  if (!file_) return EOF;
  const int c = std::getc(file_.get());
  if (c == EOF) {
    if (std::ferror(file_.get())) {
      throw std::runtime_error(path_ + ":" + std::to_string(lineNumber_ + 1) + ": read error (" +
                               SystemReason(errno) + ")");
    }
    return EOF;
  }
  std::ungetc(c, file_.get());
  return c;
}

bool TextFile::AtEnd() {
  return Peek() == EOF;
}

std::string TextFile::ReadLine() {
  std::string line;
  if (AtEnd()) return line;
  ++lineNumber_;
  for (;;) {
    const int c = std::getc(file_.get());
    if (c == EOF) {
      if (std::ferror(file_.get())) {
        throw std::runtime_error(path_ + ":" + std::to_string(lineNumber_) + ": read error (" +
                                 SystemReason(errno) + ")");
      }
      return line;
    }
    if (c == '\n') return line;
    if (c == '\r') {
      // A CR followed by LF is one line end, not a line end and an empty line.
      if (Peek() == '\n') std::getc(file_.get());
      return line;
    }
    if (line.size() == mostLineLength_) {
      throw LineTooLong(path_, lineNumber_, mostLineLength_);
    }
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace ostrane
