// The real interface files of the shared corpus, a folder that lies beside the repository where
// the project is developed and built by CI, but not in a plain clone. Tests that read it skip,
// saying why, when it is absent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrane::test {

inline std::string SharedCorpusFile(const std::string& name) {
  return std::string(OSTRANE_SHARED_CORPUS) + "/" + name;
}

inline bool SharedCorpusPresent() {
  std::error_code ignored;
  return std::filesystem::is_directory(OSTRANE_SHARED_CORPUS, ignored);
}

}  // namespace ostrane::test

// In a test body: skip the test when the corpus is not beside the repository.
#define OSTRANE_SKIP_WITHOUT_SHARED_CORPUS()                                                   \
  if (!::ostrane::test::SharedCorpusPresent())                                                 \
  GTEST_SKIP() << "the shared corpus (" OSTRANE_SHARED_CORPUS                                  \
                  ") is not beside the repository, as in a plain clone; these real files are " \
                  "read where it is, as on CI"
