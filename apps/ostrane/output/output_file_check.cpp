/*
 * Tries to open the path for writing, creating it only if absent and then removing it, and never
 * truncating an existing file; a failure throws a UsageError naming the option.
 */
#include "apps/ostrane/output/output_file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/ostrane/cli_error.h"

namespace ostrane::cli {

void CheckOutputFile(const std::string& option, const std::string& path) {
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    throw UsageError(option + ": " + path + ": cannot be written: " + std::strerror(errno));
  }
  ::close(fd);
  if (created) ::unlink(path.c_str());
}

}  // namespace ostrane::cli
