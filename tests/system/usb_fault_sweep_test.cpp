// usb fault sweep: the demo download through a `usb` driver into the ostrane-device program
// behind its emulated interface (--usb-pty), with the device failing at the sample of requests
// the IP-852 sweep tries (sweep_sample.h). The interface runs each transaction on its simulated
// channel, so a silent device costs no real time and the whole walk out of service is sampled
// too.
//
// Each failing download must end as its stage defines, with the driver closed and no descriptor
// left open; the program is then told to answer again (SIGUSR1) and the next download, on the
// device as the failed one left it, must succeed and leave exactly the memory the same two
// downloads leave in the in-process simulated device.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_catalogue_fixture.h"
#include "system/device_process.h"
#include "system/fault_sweep.h"
#include "system/sweep_sample.h"

namespace ostrane::test::sweep {
namespace {

const std::string kDemoDevices = std::string(OSTRANE_EXAMPLES) + "/demo-devices.def";
constexpr std::int32_t kTransmitTimer = 3;
constexpr char kDriver[] = "usb0";

class UsbFaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(DeviceProgramPath())) {
      GTEST_SKIP() << DeviceProgramPath() << " was not built";
    }
    std::filesystem::create_directories(scratch_);
  }
  ~UsbFaultSweep() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  bool StartDevice(DeviceProcess& device, const std::string& faultLines) {
    std::ifstream demo(kDemoDevices);
    std::ostringstream definition;
    definition << demo.rdbuf() << faultLines;
    const auto definitionFile = scratch_ / "devices.def";
    std::ofstream(definitionFile) << definition.str();
    if (!device.Start({"--definition", definitionFile.string(), "--usb-pty", "--dump-memory",
                       dumpFile().string(), "--quiet"},
                      scratch_ / "device.log")) {
      ADD_FAILURE() << "cannot start " << DeviceProgramPath();
      return false;
    }
    const auto line = device.ReadLine();
    if (!line || line->rfind("usb-pty ", 0) != 0) {
      ADD_FAILURE() << "the device program did not announce its tty:\n" << device.StderrText();
      return false;
    }
    catalogue_.Install(kDriver, "channel = usb\ndevice = " + line->substr(8) + "\n");
    return true;
  }

  OstraneResult Download(driver::LonDriverLibrary& library, SweepHost& host, bool& driverOpen) {
    OstraneControl control(host, library, catalogue_.registry());
    SetUpDemoDownload(control, kDriver, kTransmitTimer);
    const OstraneResult result = control.DownloadDevice();
    driverOpen = control.get_driverOpened() || library.isOpen();
    return result;
  }

  void RunPoint(Fault fault, const Point& p, const Baseline& baseline, int& passed) {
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
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

    ASSERT_EQ(device.Stop(), 0) << device.StderrText();
    std::ifstream in(dumpFile(), std::ios::binary);
    const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    Bench bench;
    bench.device().faults() = sim::FaultInjector(PlanFor(fault, p, baseline.points));
    bench.Download();
    bench.device().faults() = sim::FaultInjector();
    EXPECT_EQ(bench.Download(), OstraneResult_succeed);
    const auto reference = bench.device().memory().all();
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), reference.begin(), reference.end()))
        << "the device's memory differs from the in-process device's after the same downloads";
    if (FailedChecks() == failuresBefore) ++passed;
  }

  void Sweep(Fault fault, const char* name) {
    const Baseline baseline = RunBaseline();
    ASSERT_FALSE(HasFailure()) << "the download without faults fails";
    std::vector<Point> sample = Sample(baseline.points);
    // The first request of the walk out of service, which the IP-852 sweep leaves out.
    for (const Point& p : baseline.points) {
      if (p.stage == tDownloadCodeEvent_setappless) {
        sample.push_back(p);
        break;
      }
    }
    ASSERT_GE(sample.size(), 7u);
    int passed = 0;
    for (const Point& p : sample) {
      RunPoint(fault, p, baseline, passed);
      if (HasFatalFailure()) return;
    }
    std::cout << "[ sweep    ] usb, " << name << ": " << sample.size() << " points tried, "
              << passed << " passed\n";
  }

  std::filesystem::path dumpFile() const { return scratch_ / "memory.bin"; }

  std::filesystem::path scratch_ = UniqueTestDirectory("usb-sweep");
  CatalogueDirectory catalogue_;
};

TEST_F(UsbFaultSweep, DeviceSilentFromSampleRequests) {
  Sweep(Fault::kSilentFrom, "silent from request k");
}

TEST_F(UsbFaultSweep, DeviceFailingSampleRequests) {
  Sweep(Fault::kFailureResponse, "failure response to request k");
}

}  // namespace
}  // namespace ostrane::test::sweep
