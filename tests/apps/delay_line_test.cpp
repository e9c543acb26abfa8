// DelayLine of ostrane-device: frames leave in the order they came, none before its time, and a
// full line refuses rather than drops.
#include "apps/ostrane-device/delay_line.h"

#include <gtest/gtest.h>

namespace ostrane::device {
namespace {

using lon::Micros;

TEST(DelayLineTest, HoldsEachItemForTheDelayAndKeepsTheirOrder) {
  DelayLine<int> line(Micros(25'000), 8);
  ASSERT_TRUE(line.Push(Micros(1'000), 1));
  ASSERT_TRUE(line.Push(Micros(1'000), 2));  // same time: still behind the first
  ASSERT_TRUE(line.Push(Micros(9'000), 3));
  EXPECT_EQ(line.NextDue(), Micros(26'000));

  EXPECT_FALSE(line.PopDue(Micros(25'999)));
  EXPECT_EQ(line.PopDue(Micros(26'000)), 1);
  EXPECT_EQ(line.PopDue(Micros(26'000)), 2);
  EXPECT_FALSE(line.PopDue(Micros(33'999)));
  EXPECT_EQ(line.NextDue(), Micros(34'000));
  EXPECT_EQ(line.PopDue(Micros(90'000)), 3);
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(line.NextDue());
}

TEST(DelayLineTest, AFullLineRefusesUntilItsHeadLeaves) {
  DelayLine<int> line(Micros(10), 2);
  ASSERT_TRUE(line.Push(Micros(0), 1));
  EXPECT_TRUE(line.HasRoom());
  EXPECT_FALSE(line.HasRoom(2));
  ASSERT_TRUE(line.Push(Micros(0), 2));
  EXPECT_FALSE(line.Push(Micros(0), 3));
  EXPECT_EQ(line.size(), 2u);
  EXPECT_EQ(line.PopDue(Micros(10)), 1);
  EXPECT_TRUE(line.Push(Micros(10), 3));
  EXPECT_EQ(line.PopDue(Micros(10)), 2);
  EXPECT_EQ(line.PopDue(Micros(20)), 3);
}

TEST(DelayLineTest, WithoutADelayEveryItemIsDueAtOnce) {
  DelayLine<int> line(Micros(0), 4);
  ASSERT_TRUE(line.Push(Micros(500), 7));
  EXPECT_EQ(line.PopDue(Micros(500)), 7);
}

}  // namespace
}  // namespace ostrane::device
