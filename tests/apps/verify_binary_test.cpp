// `ostrane download --verify` from the built program: a device that stores one byte of the image
// wrongly (fault.corrupt-write) takes a plain download, and fails a verified one with the
// address, the byte written and the byte read named; alone, in a parallel batch with --json,
// and over IP-852 against ostrane-device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "program_run.h"
#include "system/device_process.h"

namespace ostrane::cli {
namespace {

using testing::RunProgram;
using testing::TempDir;

constexpr char kCorrupted[] = "0x4010";

// The demo device, and a clean twin at 0102030405AC; the first stores the byte at kCorrupted
// inverted.
std::string Devices() {
  const std::string device =
      "model = 14\nfirmware = 16\nstate = configured\nprogram-id = 9FFFFF0501090401\n"
      "nv-count = 6\nalias-count = 1\ndomain = 2A 1 5\n";
  return "[device]\nneuron-id = 0102030405AB\n" + device + "fault.corrupt-write = " + kCorrupted +
         "\n[device]\nneuron-id = 0102030405AC\n" + device;
}

// "expected 1C, read E3" for the byte of demo.nxe at 0x4010, read from the file itself.
std::string ExpectedAndRead() {
  std::ifstream in(testing::kDemoNxePath);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(":20400000", 0) != 0) continue;
    const std::string written = line.substr(9 + 2 * 0x10, 2);
    const auto value = std::stoul(written, nullptr, 16);
    char read[3];
    std::snprintf(read, sizeof read, "%02lX", value ^ 0xFF);
    return "expected " + written + ", read " + read;
  }
  ADD_FAILURE() << "demo.nxe holds no record at 0x4000";
  return {};
}

std::vector<std::string> DownloadArgs(const std::string& registry, const std::string& driver) {
  return {"download",
          "--registry-root",
          registry,
          "--driver",
          driver,
          "--neuron-id",
          "0102030405AB",
          "--xif",
          testing::kDemoXifPath,
          "--nxe",
          testing::kDemoNxePath};
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

void ExpectVerifyFailure(const testing::ProgramOutput& run) {
  EXPECT_EQ(run.status, 29) << run.err;
  EXPECT_NE(run.err.find("result 29: Error verifying device's memory."), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(std::string("  verify: at ") + kCorrupted + " " + ExpectedAndRead()),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("device left unconfigured and not reset"), std::string::npos) << run.err;
}

TEST(VerifyBinaryTest, OnlyAVerifiedDownloadFindsTheCorruptedByte) {
  TempDir dir;
  const std::string registry = testing::InstallDriver(
      dir, "flawed", "channel = sim\ndevices = " + dir.Write("flawed.def", Devices()) + "\n");
  std::vector<std::string> args = DownloadArgs(registry, "flawed");
  args.push_back("--quiet");

  const auto plain = RunProgram(dir, args);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");

  args.push_back("--verify");
  ExpectVerifyFailure(RunProgram(dir, args));

  // Coalesced, in a parallel batch with the clean twin: each device its own verdict.
  for (const char* extra : {"--coalesce", "--neuron-id", "0102030405AC", "--jobs", "2"}) {
    args.push_back(extra);
  }
  ExpectVerifyFailure(RunProgram(dir, args));
  args.push_back("--json");
  const auto json = RunProgram(dir, args);
  EXPECT_EQ(json.status, 29) << json.err;
  bool mismatchEvent = false;
  for (const auto& line : JsonLines(json.out)) {
    if (line.value("code", -1) == 39) {
      mismatchEvent = true;
      EXPECT_EQ(line["device"], "0102030405AB");
      EXPECT_NE(line["description"].get<std::string>().find("[0x4010]"), std::string::npos);
    }
    if (line.contains("bytesWritten")) {
      EXPECT_EQ(line["result"], line["device"] == "0102030405AB" ? 29 : 0) << line;
    }
  }
  EXPECT_TRUE(mismatchEvent) << json.out;
  EXPECT_EQ(JsonLines(json.out).back()["result"], 29);
}

TEST(VerifyBinaryTest, OverIp852TheDeviceProgramsCorruptedByteIsNamed) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) {
    GTEST_SKIP() << "ostrane-device was not built";
  }
  TempDir dir;
  test::DeviceProcess device;
  const auto registry =
      testing::StartDeviceBehindDriver(dir, device, dir.Write("flawed.def", Devices()), "lon1");
  ASSERT_TRUE(registry);
  std::vector<std::string> args = DownloadArgs(*registry, "lon1");
  for (const char* extra : {"--quiet", "--verify", "--retries", "2", "--transmit-timer", "4"}) {
    args.push_back(extra);
  }
  ExpectVerifyFailure(RunProgram(dir, args));
}

}  // namespace
}  // namespace ostrane::cli
