// FuzzInputFile: the one scratch file through which a fuzz target hands its input to a reader
// that takes a path.
//
// One file per process, rewritten for every input, so that a run of millions of inputs creates
// no files beyond this one. It lives in the temporary directory (TMPDIR, which
// scripts/run-fuzzers points at its own work directory) and is removed when the process ends
// normally; libFuzzer ends a timed run through exit(), which runs the destructor.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace ostrane::fuzz {

class FuzzInputFile {
 public:
  explicit FuzzInputFile(const char* extension)
      : path_((std::filesystem::temp_directory_path() /
               ("ostrane-fuzz-" + std::to_string(::getpid()) + extension))
                  .string()) {}
  ~FuzzInputFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  // Replaces the file's content with the input; the path for the reader.
  const std::string& Write(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) __builtin_trap();  // no file, no fuzzing: stop loudly
    if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace ostrane::fuzz
