/*
 * Tests the input readers. InputLines splits a stream into lines at LF, CR or CRLF and throws a
 * UsageError naming the file and line when a line exceeds its bound. ReadInputFile returns a
 * file's contents only for a regular file no larger than its byte bound; otherwise it throws a
 * UsageError with the path and the reason. Lines and ErrorOf drive both readers, turning a thrown
 * UsageError into its message.
 */
#include "apps/ostrane/inputs/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apps/ostrane/cli_error.h"
#include "cli_test_support.h"

namespace ostrane::cli {
namespace {

using testing::TempDir;

// Next fills line and returns false at the end of input. The default bound of 8 is the one the
// bound test relies on.
std::vector<std::string> Lines(const std::string& text, std::size_t most = 8) {
  std::istringstream in(text);
  InputLines lines(in, "in.txt", most);
  std::vector<std::string> all;
  for (std::string line; lines.Next(line);) all.push_back(line);
  return all;
}

// Returns the UsageError message, or "(no error)" when call returns normally, so a missing error
// shows up as a mismatched string. Exceptions of other types pass through.
std::string ErrorOf(const auto& call) {
  try {
    call();
  } catch (const UsageError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(InputLinesTest, EveryKindOfLineEndEndsALine) {
  using V = std::vector<std::string>;
  // "a\r\rb" yields an empty middle line, and "a\n\r\nb" shows that LF and CRLF each end exactly
  // one line. A trailing CRLF followed by LF gives a final empty line, and empty input gives no
  // lines at all.
  const struct {
    std::string text;
    V lines;
  } cases[] = {
      {"a\nb\n", V{"a", "b"}},
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\rb\r", V{"a", "b"}},
      {"a\r\rb", V{"a", "", "b"}},
      {"a\n\r\nb\r\n\n", V{"a", "", "b", ""}},
      {"last line without end", V{"last line without end"}},
      {"", V{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(c.text, 64), c.lines) << c.text;
  }
}

TEST(InputLinesTest, ALineLongerThanTheBoundIsAnErrorNamingTheLine) {
  // Exactly 8 characters is within the bound, with the CR counting as a line end. The 9-character
  // second line fails, and lines are counted from 1.
  EXPECT_EQ(Lines("12345678\r1\n"), (std::vector<std::string>{"12345678", "1"}));
  EXPECT_EQ(ErrorOf([] { Lines("ok\r123456789\n"); }), "in.txt:2: line longer than 8 characters");
}

TEST(ReadInputFileTest, TakesOnlyARegularFileWithinItsBound) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string small = dir.Write("small", "0123456789");
  // Ten bytes with a bound of 10 are read, so the bound is inclusive. The same file with bound 9
  // fails below with the bound named in the message.
  EXPECT_EQ(ReadInputFile(small, 10), "0123456789");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path().string(), "is a directory"},
      {dir.File("absent"), "No such file or directory"},
      {small, "larger than 9 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ReadInputFile(c.path, 9); }), c.path + ": cannot read: " + c.reason);
  }
}

}  // namespace
}  // namespace ostrane::cli
