#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace ostrane {

namespace {

std::string Reason(int error) {
  return error != 0 ? std::strerror(error) : "unknown error";
}

}  // namespace

// Windows has no FIFO that an open waits on: a named pipe without a server fails at once. The open
// file is still checked, so a directory, a pipe or a console is refused as on POSIX. The UTF-8
// path is opened through its UTF-16 form, so that names outside the ANSI code page open.
FilePointer OpenRegularFile(const std::string& path, std::string& error) {
  const int fd = ::_wopen(PathFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    error = Reason(errno);
    return nullptr;
  }
  struct _stat64 status {};
  if (::_fstat64(fd, &status) != 0) {
    error = Reason(errno);
    ::_close(fd);
    return nullptr;
  }
  if ((status.st_mode & _S_IFMT) != _S_IFREG) {
    error = (status.st_mode & _S_IFMT) == _S_IFDIR ? "is a directory" : "not a regular file";
    ::_close(fd);
    return nullptr;
  }
  FilePointer file(::_fdopen(fd, "rb"));
  if (!file) {
    error = Reason(errno);
    ::_close(fd);
  }
  return file;
}

}  // namespace ostrane
