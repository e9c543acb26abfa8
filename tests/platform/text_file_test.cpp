#include "platform/text_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/line_too_long.h"

namespace ostrane {
namespace {

namespace fs = std::filesystem;

// A file of the given bytes, unique to the running test, removed at the end.
class Bytes {
 public:
  explicit Bytes(const std::string& bytes) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "ostrane_text_file_" + std::to_string(::getpid()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = (fs::path(::testing::TempDir()) / name).string();
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~Bytes() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> AllLines(TextFile& f) {
  std::vector<std::string> lines;
  while (!f.AtEnd()) lines.push_back(f.ReadLine());
  return lines;
}

long OpenDescriptorCount() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class TextFileLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextFileLines, SplitsAtEveryKindOfLineEnd) {
  const Bytes file(GetParam().bytes);
  TextFile f(file.path());
  EXPECT_EQ(AllLines(f), GetParam().lines);
  EXPECT_EQ(f.lineNumber(), static_cast<long>(GetParam().lines.size()));
  // Past the end the reader keeps answering "nothing" without counting lines.
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.ReadLine(), "");
  EXPECT_EQ(f.lineNumber(), static_cast<long>(GetParam().lines.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileLines,
    ::testing::Values(
        LineCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
        LineCase{"LoneCr", "one\rtwo\r", {"one", "two"}},
        LineCase{"LoneLf", "one\ntwo\n", {"one", "two"}},
        LineCase{"MixedEnds", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        LineCase{"LastLineWithoutEnd", "one\r\ntwo", {"one", "two"}},
        LineCase{"EmptyLinesKept", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
        // CR CR LF is a line end and an empty line ended by CR LF; LF CR is two line ends.
        LineCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}}, LineCase{"LfCr", "a\n\rb", {"a", "", "b"}},
        LineCase{"EmptyFile", "", {}}, LineCase{"OnlyALineEnd", "\r\n", {""}},
        LineCase{"BlanksAndHighBytesUntouched", " \tx \x80\xff \r\n", {" \tx \x80\xff "}},
        LineCase{"NulByteInsideALine", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFile, MissingFileThrowsNamingThePath) {
  const std::string path = (fs::path(::testing::TempDir()) / "ostrane_no_such_file.txt").string();
  try {
    TextFile f(path);
    FAIL() << "opened a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(path));
  }
}

// A FIFO without a writer would hold the open, /dev/zero the reading: neither may get that far.
TEST(TextFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string fifo =
      (fs::path(::testing::TempDir()) / ("ostrane_text_file_fifo_" + std::to_string(::getpid())))
          .string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, ": cannot open (not a regular file)"},
      {"/dev/zero", ": cannot open (not a regular file)"},
      {::testing::TempDir(), ": cannot open (is a directory)"},
  };
  for (const auto& c : cases) {
    try {
      TextFile f(c.path);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.path + c.reason));
    }
  }
  fs::remove(fifo);
}

TEST(TextFile, LineLongerThanTheBoundThrowsNamingThePathAndLine) {
  const Bytes file("abcd\r\nabcde\r\n");
  TextFile f(file.path(), 4);
  EXPECT_EQ(f.ReadLine(), "abcd");  // the bound itself is allowed
  try {
    f.ReadLine();
    FAIL() << "read a line past the bound";
  } catch (const LineTooLong& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(file.path() + ":2: line longer than 4 characters"));
    EXPECT_EQ(e.line(), 2);
  }
}

TEST(TextFile, GivesItsFileBackWhenItEnds) {
  const Bytes file("a\r\nb\r\n");
  const long before = OpenDescriptorCount();
  {
    TextFile f(file.path());
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    EXPECT_EQ(f.ReadLine(), "a");  // left part-way, as a failing reader would
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(TextFile, MovedReaderCarriesOnWhereTheOtherStopped) {
  const Bytes file("a\r\nb\r\n");
  TextFile first(file.path());
  EXPECT_EQ(first.ReadLine(), "a");
  TextFile second(std::move(first));
  EXPECT_EQ(second.ReadLine(), "b");
  EXPECT_EQ(second.lineNumber(), 2);
  EXPECT_TRUE(second.AtEnd());
}

}  // namespace
}  // namespace ostrane
