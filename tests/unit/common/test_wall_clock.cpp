#include <gtest/gtest.h>

#include <chrono>

#include "common/time_text.h"
#include "common/wall_clock.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Receipt times read the installed clock, so tests can stand in one second or step past an age.
TEST(WallClock, ReceiptTimesFollowTheInstalledClockUntilItGoes) {
  {
    testing::ScopedWallClock clock;
    const std::string start = utc_iso_now();
    clock.advance(999ms);
    EXPECT_EQ(utc_iso_now(), start) << "still the same whole second";
    clock.advance(1ms);
    EXPECT_NE(utc_iso_now(), start);
    EXPECT_EQ(utc_iso_now(), utc_iso(clock.now()));
    clock.advance(-48h);
    EXPECT_LT(wall_clock_now(), std::chrono::system_clock::now() - 47h);
  }
  EXPECT_LT(std::chrono::abs(wall_clock_now() - std::chrono::system_clock::now()), 5s) << "the system clock is back";
}

}  // namespace
}  // namespace quillet
