#pragma once
// The wall clock that receipt, queueing and record times are read from. Tests replace it, so
// that "the same second" and "older than n seconds" need no sleeping.
#include <chrono>
#include <functional>

namespace quillet {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// @brief The installed clock's time; the system clock's while none is installed.
std::chrono::system_clock::time_point wall_clock_now();
/// @brief Installs `clock` (a copy of it may still run once after it is replaced); an empty function
/// brings the system clock back.
void set_wall_clock(WallClock clock);

}  // namespace quillet
