// Fault sweep: the demo download against the built-in simulated device, with the device failing
// at each request of the download in turn: once going silent from that request on, once
// answering that one request with its failure response. Every point must end the way the failing
// stage defines (result, error event, no success event), close the driver, close every file, and
// leave a device that the next download, with the device answering again, loads completely.
//
// Each point gets a fresh device, and the failed download and the one after it run against that
// same device, so the second starts from whatever the first left behind. The virtual channel's
// clock is manual: a silent device costs no real time.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "system/fault_sweep.h"

namespace ostrane::test::sweep {
namespace {

struct SweepFigures {
  int tried = 0;
  int passed = 0;
  int descriptorsLeaked = 0;
};

// One sweep point: the failing download, then the next one on the same device.
void RunPoint(Fault fault, const Point& p, const Baseline& baseline, SweepFigures& figures) {
  SCOPED_TRACE("request " + std::to_string(p.k) + " (code " + std::to_string(p.code) +
               ") in the stage of event " + std::to_string(p.stage));
  const Outcome expected = fault == Fault::kSilentFrom ? ExpectedWhenSilent(p, baseline.nvElements)
                                                       : ExpectedOnFailure(p, baseline.nvElements);
  ++figures.tried;
  const int failuresBefore = FailedChecks();

  Bench bench;
  const int descriptorsBefore = OpenDescriptors();
  bench.device().faults() = sim::FaultInjector(PlanFor(fault, p, baseline.points));

  const OstraneResult result = bench.Download();
  EXPECT_EQ(Observed(result, bench.events()), expected);
  ExpectEnding(bench.events(), expected);
  EXPECT_FALSE(bench.control().get_driverOpened());
  EXPECT_FALSE(bench.library().isOpen());
  // The fault hit the request it was meant for.
  const auto& log = bench.device().log();
  if (log.size() >= p.k) {
    EXPECT_EQ(log[p.k - 1].code, p.code);
    EXPECT_EQ(log[p.k - 1].outcome, fault == Fault::kSilentFrom ? sim::RequestOutcome::kSilenced
                                                                : sim::RequestOutcome::kRefused);
  } else {
    ADD_FAILURE() << "the download ended before request " << p.k;
  }
  if (result == OstraneResult_succeed) {
    // A download that reports success has left the application running.
    EXPECT_TRUE(bench.device().applicationRunning());
  }
  const int leakedByFailed = OpenDescriptors() - descriptorsBefore;
  EXPECT_EQ(leakedByFailed, 0);

  bench.device().faults() = sim::FaultInjector();
  const OstraneResult next = bench.Download();
  EXPECT_EQ(next, OstraneResult_succeed);
  ExpectEnding(bench.events(), Outcome{});
  EXPECT_FALSE(bench.control().get_driverOpened());
  EXPECT_TRUE(bench.device().applicationRunning());
  EXPECT_EQ(ImageDifferences(bench.device().memory().all()), std::vector<std::uint32_t>{});
  const int leaked = OpenDescriptors() - descriptorsBefore;
  EXPECT_EQ(leaked, 0);
  figures.descriptorsLeaked += leaked > 0 ? leaked : 0;

  if (FailedChecks() == failuresBefore) ++figures.passed;
}

void Sweep(Fault fault, const char* name) {
  const Baseline baseline = RunBaseline();
  ASSERT_FALSE(::testing::Test::HasFailure()) << "the download without faults fails";
  ASSERT_GT(baseline.points.size(), 30u) << "the demo download sends more requests than that";
  SweepFigures figures;
  for (const Point& p : baseline.points) {
    RunPoint(fault, p, baseline, figures);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << "[ sweep    ] " << name << ": " << figures.tried << " points tried, "
            << figures.passed << " passed, " << figures.descriptorsLeaked
            << " descriptors leaked\n";
  EXPECT_EQ(figures.tried, static_cast<int>(baseline.points.size()));
}

TEST(FaultSweep, DeviceSilentFromEachRequest) {
  Sweep(Fault::kSilentFrom, "silent from request k");
}

TEST(FaultSweep, DeviceFailingEachRequest) {
  Sweep(Fault::kFailureResponse, "failure response to request k");
}

}  // namespace
}  // namespace ostrane::test::sweep
