// ReadAuthKeyFile: the authentication key from a file of its own, the one way besides a
// settings document to give the key: a command-line argument would show in the process list
// and the shell's history.
//
// The key is the file's first line that is neither blank nor a '#' comment, without the blanks
// around it. Throws UsageError for a file that cannot be read or holds no key; the texts name
// the file, never its content.
#pragma once

#include <cstddef>
#include <string>

namespace ostrane::cli {

// Bounds of the file: a key of 12 bytes is 24 digits; comments have room around it.
inline constexpr std::size_t kMostAuthKeyLineLength = 1024;
inline constexpr std::size_t kMostAuthKeyFileBytes = 64 << 10;

std::string ReadAuthKeyFile(const std::string& path);

}  // namespace ostrane::cli
