// -v and --log of the built program against the sim driver's demo device.
#include "apps/ostrane/output/run_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "program_run.h"

namespace ostrane::cli {
namespace {

using testing::kDemoNxePath;
using testing::kDemoXifPath;
using testing::ReadAll;
using testing::RunProgram;
using testing::TempDir;

// Splits text at newlines; a final newline gives no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// -v writes each frame the tool sends as a > line and each frame it receives as a < line on err.
TEST(RunLogTest, VerboseShowsEveryFrameSentAndItsAnswer) {
  TempDir dir;
  const auto run =
      RunProgram(dir, {"info", "--driver", "sim", "--neuron-id", "0102030405AB", "-v"});
  EXPECT_EQ(run.status, 0);
  int out = 0;
  int in = 0;
  for (const std::string& line : Lines(run.err)) {
    if (line.starts_with("> SPDU request")) ++out;
    if (line.starts_with("< SPDU response")) ++in;
  }
  EXPECT_GT(out, 0);
  EXPECT_EQ(out, in);  // the demo device answers every request
  // The first request, with tid 0, is addressed to the device's Neuron ID.
  EXPECT_NE(run.err.find("> SPDU request tid=0 from 1/127 to nid 0102030405AB dom[00] apdu 51"),
            std::string::npos)
      << run.err;
  // Without -v the same run shows no frame.
  EXPECT_EQ(RunProgram(dir, {"info", "--driver", "sim", "--neuron-id", "0102030405AB"}).err, "");
}

TEST(RunLogTest, TheLogFileHoldsTimeStampedEventsAndFramesAndNeverTheKey) {
  TempDir dir;
  // The key comes from this file, and the log must hold it neither as written nor as spaced hex
  // bytes.
  const std::string key = dir.Write("key", "0123456789AB\n");
  const std::string log = dir.File("run.log");
  const auto run =
      RunProgram(dir, {"download", "--driver", "sim", "--neuron-id", "0102030405AB", "--xif",
                       kDemoXifPath, "--nxe", kDemoNxePath, "--quiet", "--auth-key-file", key,
                       "--local-address-type", "set", "--log", log});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string text = ReadAll(log);
  // Every line starts with a UTC time to the millisecond, then an event tag, a frame direction,
  // the device's result or the summary.
  const std::regex stamped(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\[message\]|\[warning\]|\[error\]|>|<|\[0102030405AB\] done,|summary:) .*)");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  // The log keeps the control's text as raised, double space included.
  EXPECT_NE(text.find("[message] 17 Download of [0102030405AB]  successfull."), std::string::npos);
  // The log ends with the device's result and the run's summary.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].ends_with(" [0102030405AB] done, result 0"));
  EXPECT_TRUE(
      lines.back().ends_with(" summary: 1 device, 1 done, 0 current, 0 failed, 0 not started"));
  EXPECT_NE(text.find(" > SPDU request"), std::string::npos);
  EXPECT_NE(text.find(" < SPDU response"), std::string::npos);
  EXPECT_EQ(text.find("0123456789AB"), std::string::npos);
  EXPECT_EQ(text.find("01 23 45 67 89 AB"), std::string::npos);
}

// A frame the codec cannot read is shown as its bytes in hex; false gives the < of a received
// frame.
TEST(RunLogTest, AFrameTheCodecCannotReadIsShownAsBytes) {
  const std::vector<std::uint8_t> junk = {0x01, 0xFF};
  EXPECT_EQ(FrameLine(false, junk), "< undecodable frame 01 FF");
}

}  // namespace
}  // namespace ostrane::cli
