#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrane {

namespace {

std::string Reason(int error) {
  return error != 0 ? std::strerror(error) : "unknown error";
}

}  // namespace

FilePointer OpenRegularFile(const std::string& path, std::string& error) {
  // O_NONBLOCK: a FIFO without a writer opens at once instead of waiting; for a regular file it
  // changes nothing, so it can stay set while the file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = Reason(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = Reason(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return nullptr;
  }
  FilePointer file(::fdopen(fd, "rb"));
  if (!file) {
    error = Reason(errno);
    ::close(fd);
  }
  return file;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t mostBytes,
                                           std::string& error) {
  const FilePointer file = OpenRegularFile(path, error);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    // Checked before appending, so that at most one buffer more than the bound is ever held.
    if (content.size() + n > mostBytes) {
      error = "larger than " + std::to_string(mostBytes) + " bytes";
      return std::nullopt;
    }
    content.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    error = "read error: " + Reason(errno);
    return std::nullopt;
  }
  return content;
}

}  // namespace ostrane
