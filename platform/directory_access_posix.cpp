#include "platform/directory_access.h"

#include <fcntl.h>
#include <unistd.h>

namespace ostrane {

bool CallerHasAccess(const std::filesystem::path& directory, DirectoryAccess access) {
  const int mode = access == DirectoryAccess::kReadWrite ? R_OK | W_OK | X_OK : R_OK | X_OK;
  // The effective IDs decide, as they do when the directory is then read.
  return ::faccessat(AT_FDCWD, directory.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace ostrane
