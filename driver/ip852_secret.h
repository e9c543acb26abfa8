// The shared secret of an authenticated IP-852 channel, read from a file of its own.
//
// The file holds the 16-byte secret as 32 hexadecimal digits; blanks and line ends anywhere are
// ignored. It must be a regular file owned by the user running the program and readable by that
// user alone: any permission bit for group or others refuses it, before a byte is read, so a
// secret that others could have read is never used. Error texts name the file and the reason and
// never show any part of its content. On Windows, where access is granted by the file's access
// control list rather than by mode bits, the file is read without that check (docs/windows.md).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "driver/cnip_digest.h"

namespace ostrane::driver {

std::optional<CnipSecret> ReadCnipSecretFile(const std::filesystem::path& path, std::string& error);

// The secret from the file's content; name (the file, as errors call it) heads the error text.
std::optional<CnipSecret> ParseCnipSecret(std::span<const char> text, const std::string& name,
                                          std::string& error);

}  // namespace ostrane::driver
