#include <string>

#include "driver/ip852_secret.h"
#include "platform/regular_file.h"
#include "platform/utf8_path.h"

namespace ostrane::driver {

namespace {

// Large enough for the digits with any reasonable layout; a larger file is not a secret file.
constexpr std::size_t kMostFileBytes = 1024;

}  // namespace

// Windows keeps who may read a file in its access control list, not in mode bits: the file is
// kept private by where it lives (the user's profile), which is not checked here.
std::optional<CnipSecret> ReadCnipSecretFile(const std::filesystem::path& path,
                                             std::string& error) {
  const std::string name = "secret file '" + Utf8FromPath(path) + "'";
  std::string why;
  std::optional<std::string> text = ReadRegularFile(Utf8FromPath(path), kMostFileBytes, why);
  if (!text) {
    error = name + ": " + why;
    return std::nullopt;
  }
  std::optional<CnipSecret> secret = ParseCnipSecret(*text, name, error);
  for (char& c : *text) *static_cast<volatile char*>(&c) = 0;
  return secret;
}

}  // namespace ostrane::driver
