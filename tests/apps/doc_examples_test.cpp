// The examples of docs/cli.md, run as the document says (in a copy of examples/, with a home
// directory of their own) through the built program, their output compared with what the
// document shows: the reference cannot drift from the tool.
//
// An example is a fenced block whose first line begins with "$ ": each "$ " line (with its
// continuation lines after a trailing backslash) is a shell command; the lines up to the next
// command are its output, stdout and stderr together. The blocks run in document order in one
// directory, each block in one shell, so that `echo $?` sees the command before it. Compared
// loosely only where runs differ: a line "..." stands for any number of lines, decimal numbers
// (times) match any decimal number, as "ms" of JSON any number and a UTC time stamp any other,
// and the directory of the run is shown as /srv/lon/site.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace ostrane::cli {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;

const fs::path kSource = fs::path(OSTRANE_EXAMPLES).parent_path();
const std::string kProgramDir = std::string(OSTRANE_BINARY_DIR) + "/apps/ostrane";
const std::string kShownDir = "/srv/lon/site";

struct Example {
  int line = 0;  // of the command in the document
  std::string command;
  std::vector<std::string> expected;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::vector<Example>> ExampleBlocks(const std::string& document) {
  std::vector<std::vector<Example>> blocks;
  const std::vector<std::string> lines = Lines(document);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("```")) continue;
    const std::size_t open = i;
    std::size_t close = open + 1;
    while (close < lines.size() && !lines[close].starts_with("```")) ++close;
    i = close;
    if (open + 1 >= close || !lines[open + 1].starts_with("$ ")) continue;
    std::vector<Example> block;
    for (std::size_t j = open + 1; j < close; ++j) {
      if (lines[j].starts_with("$ ")) {
        Example example{static_cast<int>(j + 1), lines[j].substr(2), {}};
        while (example.command.ends_with("\\") && j + 1 < close)
          example.command += "\n" + lines[++j];
        block.push_back(example);
      } else {
        block.back().expected.push_back(lines[j]);
      }
    }
    blocks.push_back(block);
  }
  return blocks;
}

constexpr const char* kMarker = "@@@ next example @@@";

// One shell for the block; a marker line before each command, the status of the command before
// it kept across the marker.
std::vector<std::vector<std::string>> RunBlock(const std::vector<Example>& block,
                                               const TempDir& dir) {
  std::string script = "exec 2>&1\ncd '" + dir.File("site") + "'\nstatus=0\n";
  for (const Example& example : block) {
    script +=
        std::string("echo '") + kMarker + "'\n(exit $status)\n" + example.command + "\nstatus=$?\n";
  }
  const std::string scriptPath = dir.Write("block.sh", script);
  const std::string outPath = dir.File("block.out");
  const std::string shell = "env -u XDG_CONFIG_HOME HOME='" + dir.File("home") + "' PATH='" +
                            kProgramDir + ":" + std::getenv("PATH") + "' bash '" + scriptPath +
                            "' > '" + outPath + "' 2>&1";
  EXPECT_EQ(std::system(shell.c_str()) != -1, true);

  std::vector<std::vector<std::string>> outputs;
  const std::string real = fs::canonical(dir.File("site")).string();
  for (std::string line : Lines(ReadAll(outPath))) {
    for (std::size_t at; (at = line.find(real)) != std::string::npos;) {
      line.replace(at, real.size(), kShownDir);
    }
    if (line == kMarker) {
      outputs.emplace_back();
    } else if (!outputs.empty()) {
      outputs.back().push_back(line);
    }
  }
  return outputs;
}

std::string Normalised(const std::string& line) {
  static const std::regex kTimestamp(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9.]+Z)");
  static const std::regex kDecimal(R"([0-9]+\.[0-9]+)");
  static const std::regex kMilliseconds(R"("ms":[0-9]+)");
  const std::string timeless = std::regex_replace(line, kTimestamp, "<time>");
  return std::regex_replace(std::regex_replace(timeless, kDecimal, "<decimal>"), kMilliseconds,
                            "\"ms\":<ms>");
}

bool Matches(const std::vector<std::string>& expected, std::size_t e,
             const std::vector<std::string>& actual, std::size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (std::size_t skip = a; skip <= actual.size(); ++skip) {
      if (Matches(expected, e + 1, actual, skip)) return true;
    }
    return false;
  }
  return a < actual.size() && Normalised(expected[e]) == Normalised(actual[a]) &&
         Matches(expected, e + 1, actual, a + 1);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  |" + line + "\n";
  return text;
}

TEST(DocExamples, EveryCommandOfCliMdGivesTheOutputShown) {
  const std::string document = ReadAll((kSource / "docs" / "cli.md").string());
  const auto blocks = ExampleBlocks(document);
  ASSERT_GE(blocks.size(), 5u) << "the examples of docs/cli.md were not found";

  const TempDir dir;
  fs::copy(kSource / "examples", dir.File("site"), fs::copy_options::recursive);
  fs::create_directory(dir.File("home"));
  for (const auto& block : blocks) {
    const auto outputs = RunBlock(block, dir);
    ASSERT_EQ(outputs.size(), block.size()) << "the block at docs/cli.md:" << block[0].line;
    for (std::size_t i = 0; i < block.size(); ++i) {
      EXPECT_TRUE(Matches(block[i].expected, 0, outputs[i], 0))
          << "docs/cli.md:" << block[i].line << ": $ " << block[i].command << "\nshown:\n"
          << Joined(block[i].expected) << "given:\n"
          << Joined(outputs[i]);
    }
  }
}

}  // namespace
}  // namespace ostrane::cli
