// FirstBadNxeLine: every line of the image judged before the download writes any of it.
#include "files/nxe_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "files/scratch_file.h"

namespace ostrane {
namespace {

constexpr char kData[] = ":0440000001020304B2";  // 4 bytes at 0x4000
constexpr char kEnd[] = ":00000001FF";

TEST(FirstBadNxeLine, NamesTheFirstLineTheImageStageWouldRefuse) {
  struct Case {
    const char* why;
    std::string text;
    long line;
  };
  const Case cases[] = {
      {"every line valid", test::CrLf({kData, kData, kEnd}), 0},
      {"a data character that is not hexadecimal, in the middle",
       test::CrLf({kData, ":044000000102030GB2", kData, kEnd}), 2},
      {"a wrong checksum", test::CrLf({kData, kData, ":0440000001020304B3", kEnd}), 3},
      {"an empty line before the last", test::CrLf({kData, "", kEnd}), 2},
      {"a line longer than its count", test::CrLf({kData, ":0440000001020304B200", kEnd}), 2},
      {"only the first bad line counts", test::CrLf({"", kData, "x"}), 1},
      {"a lone CR ends a line too", std::string(kData) + "\r" + kData + "\rbad\r", 3},
      {"no line end after the last line", std::string(kData) + "\r\n:0440", 2},
      // Longer than the NXE bound (1024) but far within the bound of other text files.
      {"a line longer than the NXE bound",
       test::CrLf({kData, kData, ":" + std::string(5000, '0'), kEnd}), 3},
      {"a line of exactly the bound is judged as a record",
       test::CrLf({kData, ":" + std::string(1023, '0'), kEnd}), 2},
  };
  for (const Case& c : cases) {
    const test::ScratchFile file("image.nxe", c.text);
    EXPECT_EQ(FirstBadNxeLine(file.path()), c.line) << c.why;
  }
}

TEST(FirstBadNxeLine, AFileThatCannotBeReadIsAFault) {
  const std::string missing = ::testing::TempDir() + "/no-such-image.nxe";
  try {
    FirstBadNxeLine(missing);
    FAIL() << "read a missing file";
  } catch (const std::runtime_error& fault) {
    EXPECT_NE(std::string(fault.what()).find(missing), std::string::npos) << fault.what();
  }
}

}  // namespace
}  // namespace ostrane
