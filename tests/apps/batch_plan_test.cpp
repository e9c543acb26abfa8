// The plan of a parallel batch: devices to drivers, host node addresses of the workers, and the
// order in which workers take devices when a driver loads one device at a time.
#include "apps/ostrane/batch/batch_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace ostrane::cli {
namespace {

TEST(BatchPlanTest, DevicesGoToTheDriversRoundRobinInListOrder) {
  const auto devices = AssignDrivers({"A1", "A2", "A3", "A4", "A5"}, {"lon1", "lon2"});
  const std::vector<std::string> drivers = {"lon1", "lon2", "lon1", "lon2", "lon1"};
  ASSERT_EQ(devices.size(), drivers.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].neuronId, "A" + std::to_string(i + 1));
    EXPECT_EQ(devices[i].driverName, drivers[i]);
  }
  EXPECT_THROW(AssignDrivers({"A1"}, {}), std::invalid_argument);
}

TEST(BatchPlanTest, WorkersGetTheSettingsSubnetAndConsecutiveNodesWithin1To127) {
  const struct {
    std::int32_t subnet, node;
    int worker;
    HostNodeAddress address;
  } cases[] = {
      {1, 127, 0, {1, 127}},                     // the defaults: worker 0 keeps the settings' node
      {1, 127, 1, {1, 1}},                       // and the next wraps to 1
      {7, 10, 5, {7, 15}},   {7, 0, 0, {7, 1}},  // node 0 and 300 are no node: count as 1
      {7, 300, 2, {7, 3}},   {3, 1, 126, {3, 127}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WorkerHostNode(c.subnet, c.node, c.worker), c.address)
        << c.subnet << "/" << c.node << " worker " << c.worker;
  }
  for (const std::int32_t base : {1, 64, 127}) {
    std::set<std::int32_t> nodes;
    for (int w = 0; w < kMaxJobs; ++w) nodes.insert(WorkerHostNode(1, base, w).node);
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(kMaxJobs)) << "base " << base;
  }
}

TEST(BatchPlanTest, AnExclusiveDriverLoadsOneDeviceAtATimeWhileOthersGoOn) {
  BatchPlan plan(AssignDrivers({"A1", "A2", "A3", "A4"}, {"ip", "sim"}),
                 [](const std::string& name) { return name == "ip"; });
  EXPECT_EQ(plan.Next(), 0u);  // A1 on ip
  EXPECT_EQ(plan.Next(), 1u);  // A2 on sim
  EXPECT_EQ(plan.Next(), 3u);  // A3 waits for ip: A4 on sim goes first
  plan.Done(0);
  EXPECT_EQ(plan.Next(), 2u);
  EXPECT_EQ(plan.Next(), std::nullopt);
}

TEST(BatchPlanTest, AWorkerWaitsForABusyExclusiveDriver) {
  BatchPlan plan(AssignDrivers({"A1", "A2"}, {"ip"}), [](const std::string&) { return true; });
  ASSERT_EQ(plan.Next(), 0u);
  std::optional<std::size_t> second;
  std::thread waiter([&] { second = plan.Next(); });
  // Gives the waiter time to block on the busy driver; the result is the same if it did not.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second.has_value());
  plan.Done(0);
  waiter.join();
  EXPECT_EQ(second, 1u);
}

}  // namespace
}  // namespace ostrane::cli
