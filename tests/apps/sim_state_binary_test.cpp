// A sim driver with a state-file, from the built program: `info` after a download shows the
// program the download wrote; without the setting every run starts from the definition; a
// damaged state file stops the run with the file's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "program_run.h"

namespace ostrane::cli {
namespace {

using testing::RunProgram;
using testing::TempDir;

// The key path under the test folder where the registry keeps driver keys; the state file is
// looked for under it.
constexpr char kKey[] = "registry/HKEY_LOCAL_MACHINE/SOFTWARE/LonWorks/DeviceDrivers/";

// Builds the arguments for one run against the same device; only download adds the demo images and
// --quiet.
std::vector<std::string> Command(const std::string& command, const std::string& registry,
                                 const std::string& driver) {
  std::vector<std::string> args = {command, "--registry-root", registry,      "--driver",
                                   driver,  "--neuron-id",     "0102030405AB"};
  if (command == "download") {
    args.insert(args.end(),
                {"--xif", testing::kDemoXifPath, "--nxe", testing::kDemoNxePath, "--quiet"});
  }
  return args;
}

std::string ProgramIdLine(const std::string& id) {
  return "Program ID:         " + id + "\n";
}

TEST(SimStateBinaryTest, InfoAfterADownloadShowsTheNewProgramOnlyWithAStateFile) {
  TempDir dir;
  testing::InstallDriver(dir, "plain", "channel = sim\n");
  const std::string registry =
      testing::InstallDriver(dir, "kept", "channel = sim\nstate-file = state.bin\n");
  // The demo device holds 9FFFFF0501090401; demo.nxe brings 9FFFFF05010A0401.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"kept", "9FFFFF05010A0401"},
      {"plain", "9FFFFF0501090401"},
  };
  // kept has a state-file, so the program written by download survives into the info run; plain
  // starts each run from the definition and still shows the original program ID.
  for (const auto& [driver, after] : cases) {
    const auto download = RunProgram(dir, Command("download", registry, driver));
    EXPECT_EQ(download.status, 0) << driver << ": " << download.err;
    const auto info = RunProgram(dir, Command("info", registry, driver));
    EXPECT_EQ(info.status, 0) << driver << ": " << info.err;
    EXPECT_NE(info.out.find(ProgramIdLine(after)), std::string::npos) << driver << ": " << info.out;
  }
  // The relative state.bin ends up in the kept driver's own key folder.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / (std::string(kKey) + "kept/state.bin")));
}

TEST(SimStateBinaryTest, ADamagedStateFileStopsTheRunNamingIt) {
  TempDir dir;
  const std::string registry =
      testing::InstallDriver(dir, "kept", "channel = sim\nstate-file = state.bin\n");
  ASSERT_EQ(RunProgram(dir, Command("download", registry, "kept")).status, 0);
  const std::filesystem::path state = dir.path() / (std::string(kKey) + "kept/state.bin");
  // Dropping one byte from the saved state is enough for the next run to reject it.
  std::filesystem::resize_file(state, std::filesystem::file_size(state) - 1);

  const auto info = RunProgram(dir, Command("info", registry, "kept"));
  EXPECT_NE(info.status, 0);
  // The error must name both the file's path and the driver.
  EXPECT_NE(info.err.find("state file '" + state.string() + "' of driver 'kept': damaged"),
            std::string::npos)
      << info.err;
}

}  // namespace
}  // namespace ostrane::cli
