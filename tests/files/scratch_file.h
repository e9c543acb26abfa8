// ScratchFile: a file holding the given bytes in the test run's temporary directory, named after
// the running test so that tests run in parallel never share one; removed when the object ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ostrane::test {

class ScratchFile {
 public:
  ScratchFile(std::string_view name, std::string_view bytes) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = "ostrane_" + std::to_string(::getpid()) + "_";
    if (info != nullptr) stem += std::string(info->test_suite_name()) + "_" + info->name() + "_";
    for (char& c : stem) {
      if (c == '/') c = '_';  // parameterised test names carry slashes
    }
    path_ = (std::filesystem::path(::testing::TempDir()) / (stem + std::string(name))).string();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path_;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A FIFO in the run's temporary directory, with no writer: a reader that opened it the plain
// way would wait for ever. Removed when the object ends.
class ScratchFifo {
 public:
  ScratchFifo() {
    path_ = (std::filesystem::path(::testing::TempDir()) /
             ("ostrane_fifo_" + std::to_string(::getpid()) + "_" + std::to_string(++count_)))
                .string();
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "cannot make " << path_;
  }
  ScratchFifo(const ScratchFifo&) = delete;
  ScratchFifo& operator=(const ScratchFifo&) = delete;
  ~ScratchFifo() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::string path_;
};

// Lines joined with CR LF, each line ended, as the tools that write XIF and NXE files do.
inline std::string CrLf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Open descriptors of this process, to show that a reader gave its file back.
inline long OpenDescriptorCount() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

}  // namespace ostrane::test
