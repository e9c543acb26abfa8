// The demo download through a device on a lossy channel: a share of the frames addressed to the
// device is not heard, drawn afresh for every frame, retries included. The transport's retries
// must carry the download through, whatever the seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "system/fault_sweep.h"

namespace ostrane::test::sweep {
namespace {

TEST(LossyChannelTest, DefaultRetriesCarryTheDownloadThroughFivePercentFrameLoss) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    Bench bench;
    // The control's defaults, not the sweeps' single retry and shortest timer.
    bench.control().put_retries(3);
    bench.control().put_transmitTimer(4);
    sim::FaultPlan plan;
    plan.seed = seed;
    plan.dropShare = 0.05;
    bench.device().faults() = sim::FaultInjector(plan);

    EXPECT_EQ(bench.Download(), OstraneResult_succeed) << "seed " << seed;
    EXPECT_GT(bench.nodeCounters().framesLost, 0u) << "seed " << seed << " lost no frame";
    EXPECT_EQ(ImageDifferences(bench.device().memory().all()), std::vector<std::uint32_t>{})
        << "seed " << seed;
    EXPECT_TRUE(bench.device().applicationRunning()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace ostrane::test::sweep
