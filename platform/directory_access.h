// DirectoryAccess: what the calling process may do with a directory, as the file system's
// permissions decide for it (its effective user and groups). DirectoryRegistry asks it before it
// opens a key, so that a key the caller could not use with the rights it asks for does not open.
//
// Listing a directory needs read and search permission; changing it needs write and search
// permission as well. Note that the superuser passes nearly every check.
#pragma once

#include <filesystem>
#include <functional>

namespace ostrane {

enum class DirectoryAccess { kRead, kReadWrite };

// Whether the calling process has the access to directory; false when it cannot be told.
bool CallerHasAccess(const std::filesystem::path& directory, DirectoryAccess access);

using DirectoryAccessCheck =
    std::function<bool(const std::filesystem::path& directory, DirectoryAccess access)>;

}  // namespace ostrane
