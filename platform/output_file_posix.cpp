#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/output_file.h"

namespace ostrane {

FilePointer OpenOutputFile(const std::string& path, bool append, std::string& error) {
  // Without O_NONBLOCK, opening a FIFO nobody reads would wait for ever.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    error = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  bool ready = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  if (ready && regular) {
    ready = ::fchmod(fd, 0600) == 0 && (append || ::ftruncate(fd, 0) == 0);
  }
  std::FILE* file = ready ? ::fdopen(fd, append ? "ab" : "wb") : nullptr;
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return FilePointer(file);
}

}  // namespace ostrane
