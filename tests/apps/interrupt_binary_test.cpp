// SIGINT and SIGTERM during `ostrane download`, sent to the built program while it loads a device
// of ostrane-device over IP-852 on 127.0.0.1. The device program holds every frame a few
// milliseconds each way (--delay), so that the 1030 writes of examples/bench32k.nxe take long
// enough for a signal to land in the middle of the image.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/ostrane/output/commissioning_report.h"
#include "cli_test_support.h"
#include "driver/loopback_socket.h"
#include "program_run.h"
#include "system/device_process.h"

namespace ostrane::cli {
namespace {

using namespace testing;

const std::string kLongImage = std::string(OSTRANE_EXAMPLES) + "/bench32k.nxe";
constexpr auto kBound = std::chrono::seconds(60);

// The ostrane program run in the background, its output in files of dir.
class RunningOstrane {
 public:
  RunningOstrane(const TempDir& dir, std::vector<std::string> args)
      : outPath_(dir.File("ostrane.out")),
        errPath_(dir.File("ostrane.err")),
        pid_(StartProgram(dir, std::move(args), outPath_, errPath_)) {}
  ~RunningOstrane() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  std::string out() const { return ReadAll(outPath_); }
  std::string err() const { return ReadAll(errPath_); }
  bool Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

  // True once ready() holds, polling; false when the program ended first or the bound passed.
  bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return ready();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The raw wait status once the program ended; killed and -1 after the bound.
  int Wait() {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

 private:
  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  int status_ = -1;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ostrane-device with the devices of definition, slowed by --delay, and one ip852 driver per
// tool port in a registry of dir.
class SlowLinkTest : public ::testing::Test {
 protected:
  void StartDevice(const std::string& definition, int drivers) {
    std::vector<std::string> args = {"--definition", definition, "--port", "0", "--delay", "5"};
    for (int k = 0; k < drivers; ++k) {
      tools_.push_back({test::kLoopback, test::FreeLoopbackPort()});
      args.push_back("--peer");
      args.push_back(tools_.back().ToString());
    }
    ASSERT_TRUE(device_.Start(args, dir_.path() / "device.log"));
    const auto listening = device_.WaitListening();
    ASSERT_TRUE(listening) << device_.StderrText();
    for (int k = 0; k < drivers; ++k) {
      InstallDriver(dir_, "lon" + std::to_string(k + 1),
                    "channel = ip852\nlocal = " + tools_[static_cast<std::size_t>(k)].ToString() +
                        "\npeer = " + listening->ToString() + "\n");
    }
  }

  std::vector<std::string> Download(const std::string& nxe,
                                    const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"download",
                                     "--registry-root",
                                     dir_.File("registry"),
                                     "--xif",
                                     kDemoXifPath,
                                     "--nxe",
                                     nxe,
                                     "--retries",
                                     "3",
                                     "--transmit-timer",
                                     "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Image writes the device program logged from the tool port of driver k (from 0).
  long WritesFrom(std::size_t k) const {
    std::istringstream lines(device_.StderrText());
    long writes = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("rx " + tools_[k].ToString() + " ") && Contains(line, " apdu 6E")) {
        ++writes;
      }
    }
    return writes;
  }

  TempDir dir_;
  test::DeviceProcess device_;
  std::vector<driver::Ip852Endpoint> tools_;
};

struct SignalCase {
  int signal;
  int status;
  const char* name;
};

// Names the case in test listings and failure messages, which otherwise show raw bytes.
void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class InterruptTest : public SlowLinkTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(InterruptTest, TheFirstSignalStopsMidImageAndARerunLoadsTheDevice) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) GTEST_SKIP() << "no ostrane-device";
  StartDevice(std::string(OSTRANE_EXAMPLES) + "/demo-devices.def", 1);
  const SignalCase& c = GetParam();

  RunningOstrane run(dir_,
                     Download(kLongImage, {"--driver", "lon1", "--neuron-id", "0102030405AB"}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitUntil([&] { return Contains(run.err(), "Writing device's memory"); }))
      << run.err();
  ASSERT_TRUE(run.Signal(c.signal));
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), c.status) << run.err();
  const std::string err = run.err();
  EXPECT_TRUE(Contains(err, "[error] 40 Download cancelled.\n")) << err;
  EXPECT_TRUE(Contains(err, "[message] 19 Closing driver ...")) << err;
  EXPECT_TRUE(Contains(err, "failed: result 28: Download cancelled.\n")) << err;
  EXPECT_TRUE(Contains(err, "  device left application-less with a partial image")) << err;
  EXPECT_TRUE(Contains(err, std::string("ostrane: stopped by ") + c.name + "\n")) << err;
  EXPECT_FALSE(Contains(err, "successfull")) << err;
  // Far fewer than the image's 1030 writes went out.
  EXPECT_LT(WritesFrom(0), 1000);

  // The device the cancel left application-less is loaded by the next download.
  const ProgramOutput rerun =
      RunProgram(dir_, Download(kDemoNxePath, {"--driver", "lon1", "--neuron-id", "0102030405AB"}));
  EXPECT_EQ(rerun.status, 0) << rerun.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"},
                                           SignalCase{SIGTERM, 143, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlowLinkTest, ASecondSignalEndsTheProcessAtOnce) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) GTEST_SKIP() << "no ostrane-device";
  StartDevice(std::string(OSTRANE_EXAMPLES) + "/demo-devices.def", 1);
  RunningOstrane run(dir_,
                     Download(kLongImage, {"--driver", "lon1", "--neuron-id", "0102030405AB"}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitUntil([&] { return Contains(run.err(), "Writing device's memory"); }))
      << run.err();
  // Two different signals, so that the second cannot merge with a first still pending.
  ASSERT_TRUE(run.Signal(SIGINT));
  ASSERT_TRUE(run.Signal(SIGTERM));
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status << run.err();
  // 128 + the second signal: SIGTERM, unless the two were taken the other way round.
  EXPECT_TRUE(WEXITSTATUS(status) == 143 || WEXITSTATUS(status) == 130) << WEXITSTATUS(status);
  EXPECT_TRUE(Contains(run.err(), "ostrane: second signal: the run ended at once, without waiting "
                                  "for the request under way;"))
      << run.err();
  EXPECT_FALSE(Contains(run.err(), "stopped by")) << run.err();
}

// Two jobs over two drivers, and a third device waiting: the signal cancels both running
// downloads and the third is never started; the output and the report name it, and a resumed
// run would load all three.
TEST_F(SlowLinkTest, AnInterruptCancelsEveryJobOfAParallelBatch) {
  if (!std::filesystem::exists(test::DeviceProgramPath())) GTEST_SKIP() << "no ostrane-device";
  StartDevice(Fixture("trio-devices.def"), 2);
  RunningOstrane run(dir_, Download(kLongImage, {"--driver", "lon1", "--driver", "lon2", "--jobs",
                                                 "2", "--neuron-id", "0102030405AB", "--neuron-id",
                                                 "0102030405AD", "--neuron-id", "0102030405AC",
                                                 "--json", "--report", dir_.File("site.csv")}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitUntil([&] { return WritesFrom(0) > 0 && WritesFrom(1) > 0; }))
      << device_.StderrText();
  ASSERT_TRUE(run.Signal(SIGINT));
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130) << run.err();

  std::map<std::string, int> results;
  std::istringstream lines(run.out());
  for (std::string line; std::getline(lines, line);) {
    const auto o = nlohmann::json::parse(line);
    if (o.contains("device") && o.contains("result")) {
      results[o["device"].get<std::string>()] = o["result"].get<int>();
    }
  }
  const std::map<std::string, int> expected = {{"0102030405AB", 28}, {"0102030405AD", 28}};
  EXPECT_EQ(results, expected) << run.out();
  EXPECT_TRUE(
      Contains(run.err(), "ostrane: stopped by SIGINT; 1 device not started: 0102030405AC\n"))
      << run.err();
  const std::string report = ReadAll(dir_.File("site.csv"));
  EXPECT_TRUE(Contains(report, "\n0102030405AC,lon1,not started,,interrupted,")) << report;
  std::vector<std::string> left;
  for (const NeuronIdEntry& entry : ReadResumeList(dir_.File("site.csv"))) {
    left.push_back(entry.id);
  }
  std::sort(left.begin(), left.end());  // the rows of devices that ran come as they ended
  EXPECT_EQ(left, (std::vector<std::string>{"0102030405AB", "0102030405AC", "0102030405AD"}))
      << report;
}

}  // namespace
}  // namespace ostrane::cli
