// Paths as the component holds them, UTF-8 text, to and from std::filesystem::path.
//
// On Windows a path made from a narrow string is read in the ANSI code page, and its string() is
// written in it, which loses every letter outside that page (C:\Users\Müller on a Japanese
// system, C:\日本 on a Western one). Through char8_t both ends are UTF-8 on every system, and the
// path's native form on Windows is UTF-16, which the wide file functions take.
#pragma once

#include <filesystem>
#include <string>

namespace ostrane {

inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace ostrane
