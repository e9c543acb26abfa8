// `ostrane download --service-pin`: the device loaded is the one whose pin is pressed. On a
// simulated channel (modelled time, so the waits cost nothing) whose device presses its pin
// every 1.5 s, over IP-852 against ostrane-device pressed with SIGUSR2, and the command lines it
// refuses before anything is sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"
#include "program_run.h"
#include "run_with_services.h"
#include "system/device_process.h"

namespace ostrane::cli {
namespace {

using testing::TempDir;

// The program ID of the image the tests load; the demo devices start with an older one, so info
// shows this ID only after a load.
constexpr char kNewProgramId[] = "9FFFFF05010A0401";  // examples/demo.nxe

// The demo device (an older program than demo.nxe) at neuronId, its pin pressed every
// pinEveryMs of channel time (0: never).
std::string DemoDevice(const std::string& neuronId, int pinEveryMs) {
  // One device section for the sim driver's devices file; several sections can be joined into one
  // file.
  return "[device]\nneuron-id = " + neuronId +
         "\nmodel = 14\nfirmware = 16\nstate = configured\nprogram-id = 9FFFFF0501090401\n"
         "nv-count = 6\nalias-count = 1\ndomain = 2A 1 5\nservice-pin-every = " +
         std::to_string(pinEveryMs) + "\n";
}

std::vector<std::string> PinDownload(const std::string& registry, const std::string& driver,
                                     std::vector<std::string> more) {
  // Every service-pin download shares these arguments; more holds what a test adds.
  std::vector<std::string> args = {
      "download", "--service-pin", "--registry-root",     registry, "--driver",
      driver,     "--xif",         testing::kDemoXifPath, "--nxe",  testing::kDemoNxePath};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ServicePinDownloadTest, TheDeviceWhosePinIsPressedIsShownAndLoaded) {
  TempDir dir;
  // Only the second device presses its pin, every 1500 ms of channel time, so it is the one found
  // within the 5000 ms wait.
  const std::string devices =
      dir.Write("lab.def", DemoDevice("0102030405AC", 0) + DemoDevice("0102030405AB", 1500));
  const std::string registry =
      testing::InstallDriver(dir, "lab", "channel = sim\ndevices = " + devices + "\n");

  const auto loaded =
      testing::RunProgram(dir, PinDownload(registry, "lab", {"--wait", "5000", "--quiet"}));
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  // The pressed device is named with the program ID it had before the load.
  EXPECT_EQ(loaded.out, "Service pin: Neuron ID 0102030405AB, program ID 9FFFFF0501090401\n");

  const auto json =
      testing::RunProgram(dir, PinDownload(registry, "lab", {"--wait", "5000", "--json"}));
  EXPECT_EQ(json.status, 0) << json.err;
  // With --json the service-pin object is the first line.
  EXPECT_TRUE(json.out.starts_with(
      "{\"servicePin\":{\"device\":\"0102030405AB\",\"programID\":\"9FFFFF0501090401\"}}\n"))
      << json.out;
}

TEST(ServicePinDownloadTest, NoPressWithinTheWaitLoadsNothingAndExitsOne) {
  TempDir dir;
  const std::string one = dir.Write("one.def", DemoDevice("0102030405AB", 1500));
  const std::string registry =
      testing::InstallDriver(dir, "one", "channel = sim\ndevices = " + one + "\n");
  // A wait of 1000 ms ends before the first press at 1500 ms: exit 1, nothing on out.
  const auto early = testing::RunProgram(dir, PinDownload(registry, "one", {"--wait", "1000"}));
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.out, "");
  EXPECT_TRUE(
      early.err.starts_with("ostrane: download: no device sent its service-pin message "
                            "within 1000 ms on driver 'one'\n"))
      << early.err;
}

// Two service-pin messages (code 0x7F: Neuron ID, then program ID) waiting together, as when
// two pins are pressed at once; no device answers anything else.
class TwoPinsLibrary final : public testing::SilentNetworkLibrary {
 public:
  // Two presses are pending, counted down by VkMsgReceive.
  TwoPinsLibrary() : SilentNetworkLibrary(std::make_shared<testing::LibraryRecord>()) {}

  // The presses come while the tool listens, after whatever it drains on opening.
  std::int16_t WaitForMessage(std::uint32_t& waitMs) override {
    // Receiving is held back until the tool first waits, so messages drained on opening do not use
    // up the presses.
    listening_ = true;
    if (pending_ == 0) {
      // With no press left, report no message and set the wait to zero.
      waitMs = 0;
      return kVkNoMessage;
    }
    return kVkSuccess;
  }
  std::int16_t VkMsgReceive(std::int32_t& code, std::uint8_t&, std::int32_t& length,
                            std::span<std::uint8_t> buffer) override {
    if (!listening_ || pending_ == 0) return kVkNoMessage;
    // The first press ends its Neuron ID in AB, the second in AC.
    const std::uint8_t last = pending_-- == 2 ? 0xAB : 0xAC;
    // Six Neuron ID bytes, then eight program ID bytes: 14 in all.
    const std::uint8_t message[] = {0x01, 0x02, 0x03, 0x04, 0x05, last, 0x9F,
                                    0xFF, 0xFF, 0x05, 0x01, 0x09, 0x04, 0x01};
    std::copy(std::begin(message), std::end(message), buffer.begin());
    code = 0x7F;
    length = sizeof message;
    return kVkSuccess;
  }

 private:
  bool listening_ = false;
  int pending_ = 2;
};

// Both presses arrive together, so the tool names both, picks neither and loads nothing.
TEST(ServicePinDownloadTest, TwoPinsPressedAtOnceLoadNothingAndExitOne) {
  TempDir dir;
  const std::string root = dir.File("registry");
  const testing::CliResult both = testing::RunWithServices(
      {"download", "--service-pin", "--driver", "fake", "--xif", testing::Fixture("cli.xif"),
       "--nxe", testing::Fixture("cli.nxe")},
      [](const ServiceOptions& options) {
        // The test's own registry under the given root and the scripted library, built when the
        // tool asks for its services.
        ControlServices services;
        services.registry = std::make_unique<DirectoryRegistry>(options.registryRoot);
        services.library = std::make_unique<TwoPinsLibrary>();
        return services;
      },
      root);
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err,
            "ostrane: download: more than one device sent its service-pin message (0102030405AB, "
            "0102030405AC); nothing loaded: press one pin only\n");
}

TEST(ServicePinDownloadTest, CommandLinesItCannotServeAreRefusedBeforeAnythingIsSent) {
  testing::CliHarness cli;
  const std::string xif = testing::Fixture("cli.xif");
  const std::string nxe = testing::Fixture("cli.nxe");
  // Each case holds the arguments and the usage error expected after "ostrane: " on err, with exit
  // status 64.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"download", "--driver", "fake", "--wait", "100"}, "--wait: only with --service-pin"},
      {{"download", "--driver", "fake", "--yes"}, "--yes: only with --service-pin"},
      {{"download", "--service-pin", "--neuron-id", "0102030405AB"},
       "--service-pin: the device to load is the one whose pin is pressed; give no --neuron-id, "
       "--neuron-ids-file or --resume"},
      {{"download", "--service-pin", "--wait", "604800001"},
       "--wait: value '604800001' is not from 0 to 604800000"},
      // The files are checked before the wait: nobody presses a pin for a run that cannot load.
      {{"download", "--driver", "fake", "--service-pin", "--xif", xif},
       "missing --nxe (give them, or a --settings document that holds them)"},
  };
  for (const auto& c : cases) {
    const testing::CliResult run = cli.Run(c.args);
    EXPECT_EQ(run.status, 64) << c.error;
    EXPECT_EQ(run.err, "ostrane: " + c.error + "\n");
  }
  // None of the refused runs opened the driver library.
  EXPECT_EQ(cli.library().opens, 0);
}

// The press comes from outside: ostrane-device presses every device's pin on SIGUSR2, repeated
// until the tool has heard one, as a person would press again.
TEST(ServicePinDownloadTest, OverIp852TheDevicePressedWithSigusr2IsLoaded) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) {
    GTEST_SKIP() << "ostrane-device was not built";
  }
  TempDir dir;
  test::DeviceProcess device;
  // Starts ostrane-device with one device that never presses its pin by itself, behind driver
  // lon1; an empty result means it did not start.
  const auto registry = testing::StartDeviceBehindDriver(
      dir, device, dir.Write("devices.def", DemoDevice("0102030405AB", 0)), "lon1");
  ASSERT_TRUE(registry);

  const std::string outPath = dir.File("download.out");
  // The download runs in the background with its out and err in files, so the test can press pins
  // while it waits.
  const pid_t pid = testing::StartProgram(
      dir,
      PinDownload(*registry, "lon1",
                  {"--wait", "30000", "--quiet", "--retries", "2", "--transmit-timer", "4"}),
      outPath, dir.File("download.err"));
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  // At most 200 rounds of 100 ms: press while out has no "Service pin:" line yet, then poll for
  // the program's end without blocking.
  for (int presses = 0; presses < 200 && !ended; ++presses) {
    if (testing::ReadAll(outPath).find("Service pin:") == std::string::npos) {
      ASSERT_TRUE(device.Signal(SIGUSR2));
      // The device confirms each press with this line before the test goes on.
      EXPECT_EQ(device.ReadLine(), "service pins pressed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  // A download still running after the last round is killed and reaped, so no child process
  // outlives the test.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the download did not end; stderr:\n" << testing::ReadAll(dir.File("download.err"));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << testing::ReadAll(dir.File("download.err"));
  EXPECT_EQ(testing::ReadAll(outPath),
            "Service pin: Neuron ID 0102030405AB, program ID 9FFFFF0501090401\n");

  // info on the same device afterwards shows the new program ID, which proves the image was
  // loaded.
  const auto info = testing::RunProgram(
      dir, {"info", "--registry-root", *registry, "--driver", "lon1", "--neuron-id", "0102030405AB",
            "--retries", "2", "--transmit-timer", "4"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(std::string("Program ID:         ") + kNewProgramId), std::string::npos)
      << info.out;
  // The device process must stop with exit status 0.
  EXPECT_EQ(device.Stop(), 0) << device.StderrText();
}

}  // namespace
}  // namespace ostrane::cli
