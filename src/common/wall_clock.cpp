/*
 * Answers the current time from one process-wide clock, created on first use; an empty function
 * stands for the system clock.
 */
#include "common/wall_clock.h"

#include "common/installed.h"

namespace quillet {

namespace {

Installed<WallClock>& installed_clock() {
  static Installed<WallClock> clock;
  return clock;
}

}  // namespace

std::chrono::system_clock::time_point wall_clock_now() {
  const WallClock clock = installed_clock().get();
  return clock ? clock() : std::chrono::system_clock::now();
}

void set_wall_clock(WallClock clock) { installed_clock().set(std::move(clock)); }

}  // namespace quillet
