// WritePrivateFile: writes a file that only its owner can read and write (mode 0600), for files
// that hold the authentication key.
//
// The file is created with mode 0600 and set to it again whatever the umask, before any byte
// is written, so it is never readable by others, not even for a moment. Without overwrite an
// existing file is left alone and the call fails; with overwrite the content goes to a new
// private file beside the target, which then replaces the target in one rename, so a reader
// never sees half a file.
//
// Failures throw UsageError naming the path and the reason.
#pragma once

#include <string>
#include <string_view>

namespace ostrane::cli {

void WritePrivateFile(const std::string& path, std::string_view content, bool overwrite);

}  // namespace ostrane::cli
