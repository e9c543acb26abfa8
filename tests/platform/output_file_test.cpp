// Output files of ours: private, replaced unless appending, never written through a planted
// symbolic link, and a FIFO or device written as it is.
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ostrane {
namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
 protected:
  OutputFile() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::path(::testing::TempDir()) /
              ("ostrane_output_file_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(folder_);
  }
  ~OutputFile() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static fs::perms Mode(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::all;
  }
  static void Write(const std::string& path, bool append, const std::string& text) {
    std::string error;
    const auto out = OpenOutputStream(path, append, error);
    ASSERT_TRUE(out) << error;
    *out << text << std::flush;
  }

  fs::path folder_;
};

TEST_F(OutputFile, IsPrivateAndReplacedUnlessAppending) {
  const std::string path = Path("trace");
  std::ofstream(path) << "old content that is longer";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  Write(path, false, "new");
  EXPECT_EQ(Content(path), "new");
  EXPECT_EQ(Mode(path), fs::perms::owner_read | fs::perms::owner_write);
  Write(path, true, "+more");
  EXPECT_EQ(Content(path), "new+more");

  const std::string fresh = Path("fresh");
  const mode_t mask = ::umask(0);  // the mode is the file's own, not the umask's leftovers
  Write(fresh, false, "x");
  ::umask(mask);
  EXPECT_EQ(Mode(fresh), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OutputFile, NeverWritesThroughASymbolicLink) {
  const std::string target = Path("elsewhere");
  std::ofstream(target) << "keep";
  for (const bool append : {false, true}) {
    const std::string link = Path(append ? "link-append" : "link");
    fs::create_symlink(target, link);
    std::string error;
    EXPECT_FALSE(OpenOutputFile(link, append, error));
    EXPECT_EQ(error, "is a symbolic link");
  }
  // A dangling link would create its target.
  const std::string dangling = Path("dangling");
  fs::create_symlink(Path("created"), dangling);
  std::string error;
  EXPECT_FALSE(OpenOutputFile(dangling, false, error));
  EXPECT_FALSE(fs::exists(Path("created")));
  EXPECT_EQ(Content(target), "keep");
}

TEST_F(OutputFile, WritesADeviceAsItIsAndNamesWhyAFolderFails) {
  std::string error;
  EXPECT_TRUE(OpenOutputFile("/dev/null", false, error)) << error;
  EXPECT_FALSE(OpenOutputFile(folder_.string(), false, error));
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
}  // namespace ostrane
