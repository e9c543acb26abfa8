#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/output_file.h"

namespace ostrane {

FilePointer OpenOutputFile(const std::string& path, bool append, std::string& error) {
  const std::filesystem::path name(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ignored;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, ignored))) {
    error = "is a symbolic link";
    return nullptr;
  }
  const int flags =
      _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : _O_TRUNC);
  const int fd = ::_wopen(name.wstring().c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::_close(fd);
    return nullptr;
  }
  return FilePointer(file);
}

}  // namespace ostrane
