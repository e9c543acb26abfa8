// The watch of the link, fed frames as a silent device and then an answering one produce them.
#include "apps/ostrane/output/link_watch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ostrane::cli {
namespace {

using std::chrono::microseconds;

TEST(LinkWatchTest, CountsTheSendsSinceTheLastAnswerAndTellsOfRetriesAndTheirEnd) {
  double now = 10;
  LinkWatch watch([&] { return now; });
  std::vector<std::pair<std::int64_t, double>> told;
  watch.SetListener(
      [&](const LinkWatch& link) { told.emplace_back(link.attempt(), link.secondsWaiting()); });

  watch.OnFrame(true, microseconds(1000));  // a request: nothing to tell yet
  now = 10.5;
  watch.OnFrame(false, microseconds(3000));  // answered at once
  watch.OnFrame(true, microseconds(4000));
  now = 11;
  watch.OnFrame(true, microseconds(260000));  // sent again
  now = 12.5;
  watch.OnFrame(true, microseconds(520000));
  EXPECT_EQ(watch.attempt(), 3);
  EXPECT_DOUBLE_EQ(watch.secondsWaiting(), 2.0);
  watch.OnFrame(false, microseconds(521000));

  const std::vector<std::pair<std::int64_t, double>> expected = {{2, 0.5}, {3, 2.0}, {0, 0.0}};
  EXPECT_EQ(told, expected);
  EXPECT_DOUBLE_EQ(watch.channelSeconds(), 0.52);
}

TEST(LinkWatchTest, RestartForgetsTheDeviceBefore) {
  LinkWatch watch([] { return 0.0; });
  watch.OnFrame(true, microseconds(5000000));
  watch.OnFrame(true, microseconds(6000000));
  watch.Restart();
  EXPECT_EQ(watch.attempt(), 0);
  EXPECT_EQ(watch.channelSeconds(), 0);
  watch.OnFrame(true, microseconds(7000000));
  watch.OnFrame(false, microseconds(7250000));
  EXPECT_DOUBLE_EQ(watch.channelSeconds(), 0.25);
}

}  // namespace
}  // namespace ostrane::cli
