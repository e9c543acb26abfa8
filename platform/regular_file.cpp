#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace ostrane {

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
    error = std::string("read error: ") + std::strerror(errno);
    return std::nullopt;
  }
  return content;
}

}  // namespace ostrane
