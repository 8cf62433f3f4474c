// The time-out counter.
#include "util/timecounter.h"

#include <gtest/gtest.h>

#include "classlib/application.h"

using namespace kvcl;

TEST(TimeCounter, Defaults) {
  TTimeCounter counter;
  EXPECT_EQ(counter.TimeOut, 60);
  EXPECT_EQ(counter.Remaining, 0);
  EXPECT_FALSE(counter.Expired);
  EXPECT_FALSE(counter.Timer->Enabled());
  EXPECT_EQ(counter.Timer->Interval(), 1000u);
}

TEST(TimeCounter, ZeroOneOrNegativeExpireAtTheFirstTick) {
  // The count must be tested as at or below zero after the decrement: 1 drops to 0, but 0 and -5
  // drop to -1 and -6, which an equality test would miss.
  for (int timeout : {0, 1, -5}) {
    TTimeCounter counter;
    counter.TimeOut = timeout;
    counter.Start();
    EXPECT_FALSE(counter.Expired);
    counter.Tick(nullptr);
    EXPECT_TRUE(counter.Expired) << timeout;
  }
}

TEST(TimeCounter, CountsBelowZeroAndStartDoesNotClearExpired) {
  TTimeCounter counter;
  counter.TimeOut = 2;
  counter.Start();
  counter.Tick(nullptr);
  EXPECT_FALSE(counter.Expired);
  // From 2 the three ticks give 1, 0 and -1, as counting goes on past expiry.
  counter.Tick(nullptr);
  counter.Tick(nullptr);
  EXPECT_EQ(counter.Remaining, -1);
  EXPECT_TRUE(counter.Expired);
  counter.Start();
  EXPECT_EQ(counter.Remaining, 2);
  // Restarting reloads the count only, so a reused counter still reports its earlier expiry.
  EXPECT_TRUE(counter.Expired);
  counter.Stop();
  EXPECT_FALSE(counter.Timer->Enabled());
  EXPECT_EQ(counter.Remaining, 2);
}

TEST(TimeCounter, ExpiresThroughTheMessageLoop) {
  TTimeCounter counter;
  counter.TimeOut = 1;
  counter.Timer->SetInterval(10);  // the one-second tick, shortened for the test
  counter.Start();
  while (!counter.Expired) Application->HandleMessage();
  counter.Stop();
  // A bound, not equality, because a further tick before the stop takes the count below zero.
  EXPECT_LE(counter.Remaining, 0);
}
