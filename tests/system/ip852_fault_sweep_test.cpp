// IP-852 fault sweep: the demo download over an IP-852 channel on 127.0.0.1 into the
// ostrane-device program, with the device failing at a sample of the download's requests (the
// first of each stage that ends differently, and one write in the middle of the image), and with
// the program killed and started again in the middle of a download.
//
// Each failing download must end as its stage defines, with the driver closed and no descriptor
// left open. At a sample point the program is then told to answer again (SIGUSR1) and the next
// download, on the same device as the failed one left it, must end with 0 and leave exactly the
// memory the same two downloads leave in the in-process simulated device.
//
// Time here is real: transmit timer code 3 (48 ms) and one retry make an unanswered request cost
// about 0.1 s, and leave a busy machine ample time to answer one that is not. The sample leaves
// out the walk out of service, whose silent points cost sixteen unanswered requests each; the
// in-process sweep covers every point.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_catalogue_fixture.h"
#include "driver/loopback_socket.h"
#include "system/device_process.h"
#include "system/fault_sweep.h"
#include "system/sweep_sample.h"

namespace ostrane::test::sweep {
namespace {

const std::string kDemoDevices = std::string(OSTRANE_EXAMPLES) + "/demo-devices.def";
constexpr std::int32_t kTransmitTimer = 3;
constexpr char kDriver[] = "lon1";

std::vector<std::uint8_t> ReadDump(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Ip852FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(DeviceProgramPath())) {
      GTEST_SKIP() << DeviceProgramPath() << " was not built";
    }
    std::filesystem::create_directories(scratch_);
  }
  ~Ip852FaultSweep() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  // Starts the program on the demo device with the fault lines added to its definition, and
  // points the driver at it.
  bool StartDevice(DeviceProcess& device, const std::string& faultLines) {
    std::ifstream demo(kDemoDevices);
    std::ostringstream definition;
    definition << demo.rdbuf() << faultLines;
    const auto definitionFile = scratch_ / "devices.def";
    std::ofstream(definitionFile) << definition.str();
    if (!device.Start({"--definition", definitionFile.string(), "--port", "0", "--peer",
                       tool_.ToString(), "--dump-memory", dumpFile().string(), "--quiet"},
                      scratch_ / "device.log")) {
      ADD_FAILURE() << "cannot start " << DeviceProgramPath();
      return false;
    }
    const auto listening = device.WaitListening();
    if (!listening) {
      ADD_FAILURE() << "the device program did not start:\n" << device.StderrText();
      return false;
    }
    catalogue_.Install(kDriver, "channel = ip852\nlocal = " + tool_.ToString() +
                                    "\npeer = " + listening->ToString() + "\n");
    return true;
  }

  OstraneResult Download(driver::LonDriverLibrary& library, SweepHost& host, bool& driverOpen) {
    OstraneControl control(host, library, catalogue_.registry());
    SetUpDemoDownload(control, kDriver, kTransmitTimer);
    const OstraneResult result = control.DownloadDevice();
    driverOpen = control.get_driverOpened() || library.isOpen();
    return result;
  }

  // The memory the in-process device holds after the same failed download and the one after.
  static std::vector<std::uint8_t> ReferenceMemory(Fault fault, const Point& p,
                                                   const std::vector<Point>& points) {
    Bench bench;
    bench.device().faults() = sim::FaultInjector(PlanFor(fault, p, points));
    bench.Download();
    bench.device().faults() = sim::FaultInjector();
    EXPECT_EQ(bench.Download(), OstraneResult_succeed);
    const auto memory = bench.device().memory().all();
    return {memory.begin(), memory.end()};
  }

  void RunPoint(Fault fault, const Point& p, const Baseline& baseline, int& passed, int& leaked) {
    SCOPED_TRACE("request " + std::to_string(p.k) + " (code " + std::to_string(p.code) +
                 ") in the stage of event " + std::to_string(p.stage));
    const int failuresBefore = FailedChecks();
    const Outcome expected = fault == Fault::kSilentFrom
                                 ? ExpectedWhenSilent(p, baseline.nvElements)
                                 : ExpectedOnFailure(p, baseline.nvElements);
    DeviceProcess device;
    ASSERT_TRUE(StartDevice(device, FaultLines(fault, p, baseline.points)));
    driver::LonDriverLibrary library(catalogue_.registry());
    const int descriptorsBefore = OpenDescriptors();

    SweepHost failing;
    bool driverOpen = true;
    const OstraneResult result = Download(library, failing, driverOpen);
    EXPECT_EQ(Observed(result, failing.events), expected);
    ExpectEnding(failing.events, expected);
    EXPECT_FALSE(driverOpen);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

    ASSERT_TRUE(device.Signal(SIGUSR1));
    EXPECT_EQ(device.ReadLine(), "faults cleared");
    SweepHost next;
    EXPECT_EQ(Download(library, next, driverOpen), OstraneResult_succeed);
    ExpectEnding(next.events, Outcome{});
    EXPECT_FALSE(driverOpen);
    const int left = OpenDescriptors() - descriptorsBefore;
    EXPECT_EQ(left, 0);
    leaked += left > 0 ? left : 0;

    ASSERT_EQ(device.Stop(), 0) << device.StderrText();
    const std::vector<std::uint8_t> memory = ReadDump(dumpFile());
    EXPECT_EQ(ImageDifferences(memory), std::vector<std::uint32_t>{});
    EXPECT_TRUE(memory == ReferenceMemory(fault, p, baseline.points))
        << "the device's memory differs from the in-process device's after the same downloads";
    if (FailedChecks() == failuresBefore) ++passed;
  }

  void Sweep(Fault fault, const char* name) {
    const Baseline baseline = RunBaseline();
    ASSERT_FALSE(HasFailure()) << "the download without faults fails";
    const std::vector<Point> sample = Sample(baseline.points);
    ASSERT_GE(sample.size(), 6u);
    int passed = 0;
    int leaked = 0;
    for (const Point& p : sample) {
      RunPoint(fault, p, baseline, passed, leaked);
      if (HasFatalFailure()) return;
    }
    std::cout << "[ sweep    ] IP-852, " << name << ": " << sample.size() << " points tried, "
              << passed << " passed, " << leaked << " descriptors leaked\n";
  }

  std::filesystem::path dumpFile() const { return scratch_ / "memory.bin"; }

  std::filesystem::path scratch_ = UniqueTestDirectory("ip852-sweep");
  CatalogueDirectory catalogue_;
  driver::Ip852Endpoint tool_{kLoopback, FreeLoopbackPort()};
};

TEST_F(Ip852FaultSweep, DeviceSilentFromSampleRequests) {
  Sweep(Fault::kSilentFrom, "silent from request k");
}

TEST_F(Ip852FaultSweep, DeviceFailingSampleRequests) {
  Sweep(Fault::kFailureResponse, "failure response to request k");
}

// The program is killed while the image goes in: the write that follows goes unanswered, the
// download ends as a failed write does and closes the driver. The program started again has lost
// its memory (a kill leaves no dump) and holds the device as defined; the next download, through
// the same driver library, loads it.
TEST_F(Ip852FaultSweep, DeviceProgramKilledAndStartedAgainMidDownload) {
  driver::LonDriverLibrary library(catalogue_.registry());
  const int descriptorsBefore = OpenDescriptors();
  {
    DeviceProcess device;
    ASSERT_TRUE(StartDevice(device, ""));
    SweepHost host;
    int writes = 0;
    host.onEvent = [&](const Event& e) {
      if (e.code == tDownloadCodeEvent_writememory && ++writes == 4) device.Kill();
    };
    bool driverOpen = true;
    const OstraneResult result = Download(library, host, driverOpen);
    EXPECT_EQ(writes, 4) << "the image stops at the first write after the kill";
    const Outcome expected{OstraneResult_errwritememory, tDownloadCodeEvent_err_writing, false};
    EXPECT_EQ(Observed(result, host.events), expected);
    ExpectEnding(host.events, expected);
    EXPECT_FALSE(driverOpen);
  }
  // The device program's stdout pipe is gone with it; the library holds nothing open.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

  DeviceProcess restarted;
  ASSERT_TRUE(StartDevice(restarted, ""));
  SweepHost host;
  bool driverOpen = true;
  EXPECT_EQ(Download(library, host, driverOpen), OstraneResult_succeed);
  ExpectEnding(host.events, Outcome{});
  EXPECT_FALSE(driverOpen);
  ASSERT_EQ(restarted.Stop(), 0) << restarted.StderrText();
  EXPECT_EQ(ImageDifferences(ReadDump(dumpFile())), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace ostrane::test::sweep
