#include <io.h>

#include "platform/directory_access.h"

namespace ostrane {

// The Windows build reads its driver catalogue from the real registry; a directory registry there
// serves only the built-in drivers, so the attribute check of the C runtime is enough.
bool CallerHasAccess(const std::filesystem::path& directory, DirectoryAccess access) {
  const int mode = access == DirectoryAccess::kReadWrite ? 6 : 4;
  return ::_waccess(directory.c_str(), mode) == 0;
}

}  // namespace ostrane
