#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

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

}  // namespace ostrane
