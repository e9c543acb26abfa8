#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/replaced_file.h"
#include "platform/utf8_path.h"

namespace ostrane {

namespace {

// Fills the open file and makes it reach the disk; the error number on failure, 0 on success.
int Fill(int fd, std::string_view content) {
  while (!content.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(content.size(), 1 << 20));
    const int written = ::_write(fd, content.data(), chunk);
    if (written < 0) return errno;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return ::_commit(fd) != 0 ? errno : 0;
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, std::string_view content, std::string& error) {
  const std::filesystem::path target = PathFromUtf8(path);
  std::error_code ignored;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ignored))) {
    error = "is a symbolic link";
    return false;
  }
  std::filesystem::path temp = target;
  temp += L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::GetCurrentThreadId()) + L".tmp";
  const int fd = ::_wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  int failure = Fill(fd, content);
  if (::_close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::_wunlink(temp.c_str());
    error = std::strerror(failure);
    return false;
  }
  if (!::MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = std::system_category().message(static_cast<int>(::GetLastError()));
    ::_wunlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace ostrane
