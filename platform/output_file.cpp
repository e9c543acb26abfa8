#include "platform/output_file.h"

#include <cstdio>
#include <streambuf>
#include <utility>

namespace ostrane {

namespace {

class FileStreamBuffer final : public std::streambuf {
 public:
  explicit FileStreamBuffer(FilePointer file) : file_(std::move(file)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_.get()) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    return static_cast<std::streamsize>(
        std::fwrite(text, 1, static_cast<std::size_t>(n), file_.get()));
  }
  int sync() override { return std::fflush(file_.get()) == 0 ? 0 : -1; }

 private:
  FilePointer file_;
};

class FileStream final : public std::ostream {
 public:
  explicit FileStream(FilePointer file) : std::ostream(nullptr), buffer_(std::move(file)) {
    rdbuf(&buffer_);
  }

 private:
  FileStreamBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> OpenOutputStream(const std::string& path, bool append,
                                               std::string& error) {
  FilePointer file = OpenOutputFile(path, append, error);
  if (!file) return nullptr;
  return std::make_unique<FileStream>(std::move(file));
}

}  // namespace ostrane
