#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/portable.h"

namespace rl {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dates and times are local; the test fixes the zone so that the expected texts hold.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(ClockTest, VirtualTimeMovesOnlyWhenSomeoneWaits) {
  auto clock = std::make_shared<VirtualClock>();
  InstallClock(clock);
  EXPECT_DOUBLE_EQ(CurrentClock().Now(), 0.0);
  EXPECT_TRUE(CurrentClock().IsVirtual());
  Delay(5.0);
  Delay(0.25);
  Delay(-3.0);  // a negative pause is no pause
  EXPECT_DOUBLE_EQ(clock->Now(), 5.25);
  clock->AdvanceTo(4.0);  // the past is left alone
  EXPECT_DOUBLE_EQ(clock->Now(), 5.25);
  clock->AdvanceTo(10.0);
  EXPECT_DOUBLE_EQ(clock->Now(), 10.0);
  EXPECT_DOUBLE_EQ(clock->RealSeconds(3.0), 0.0);
}

TEST_F(ClockTest, ObserverHearsEveryAdvanceAndMayWaitItself) {
  auto clock = std::make_shared<VirtualClock>();
  std::vector<double> seen;
  clock->SetObserver([&](double t) {
    seen.push_back(t);
    // A timer callback that pauses runs on the same clock without dead-locking it.
    if (t == 1.0) clock->Advance(0.5);
  });
  clock->Advance(1.0);
  clock->AdvanceTo(1.2);  // already passed by the observer's own pause: nothing to tell
  clock->AdvanceTo(2.0);
  clock->Advance(0.0);
  EXPECT_EQ(seen, (std::vector<double>{1.0, 1.5, 2.0}));
}

TEST_F(ClockTest, DateAndTimeTextsFollowProgramTime) {
  InstallClock(std::make_shared<VirtualClock>());  // starts 2025-12-15 10:00:00 UTC
  EXPECT_EQ(DateStr(), "12-15-2025");
  EXPECT_EQ(TimeStr(), "10:00:00");
  Delay(14 * 3600 + 3 * 60 + 7.9);  // past midnight; fractions do not round up
  EXPECT_EQ(DateStr(), "12-16-2025");
  EXPECT_EQ(TimeStr(), "00:03:07");
}

TEST_F(ClockTest, DateTextIsZeroPaddedAndLocal) {
  setenv("TZ", test::kParisTimeZone, 1);
  tzset();
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 0;
  start.tm_mday = 2;
  start.tm_hour = 23;
  start.tm_min = 30;
  start.tm_isdst = -1;
  const std::time_t t = timegm(&start);  // 23:30 UTC is already the next day in Paris
  InstallClock(std::make_shared<VirtualClock>(std::chrono::system_clock::from_time_t(t)));
  EXPECT_EQ(DateStr(), "01-03-2026");
  EXPECT_EQ(TimeStr(), "00:30:00");
}

TEST_F(ClockTest, ScaledClockRunsFasterAndRefusesNonsense) {
  ScaledClock clock(1000.0);
  EXPECT_DOUBLE_EQ(clock.RealSeconds(3.0), 0.003);
  const double before = clock.Now();
  clock.Sleep(2.0);  // two milliseconds of real time
  EXPECT_GE(clock.Now() - before, 2.0);
  EXPECT_FALSE(clock.IsVirtual());
  EXPECT_THROW(ScaledClock(0.0), std::invalid_argument);
  EXPECT_THROW(ScaledClock(-2.0), std::invalid_argument);
}

TEST_F(ClockTest, ReplacedClockStaysUsableForThreadsStillHoldingIt) {
  auto first = std::make_shared<VirtualClock>();
  InstallClock(first);
  Clock& held = CurrentClock();
  std::weak_ptr<VirtualClock> watch = first;
  first.reset();
  InstallClock(std::make_shared<RealClock>());
  EXPECT_FALSE(watch.expired());
  held.Sleep(1.0);
  EXPECT_DOUBLE_EQ(held.Now(), 1.0);
  EXPECT_FALSE(CurrentClock().IsVirtual());
  EXPECT_EQ(CurrentClockShared().get(), &CurrentClock());
}

TEST_F(ClockTest, ConcurrentWaitsOnTheVirtualClockAddUp) {
  auto clock = std::make_shared<VirtualClock>();
  InstallClock(clock);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 1000; ++k) Delay(0.25);
    });
  for (auto& t : threads) t.join();
  EXPECT_DOUBLE_EQ(clock->Now(), 1000.0);
}

}  // namespace
}  // namespace rl
