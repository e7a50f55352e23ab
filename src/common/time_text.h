#pragma once
#include <chrono>
#include <string>

namespace quillet {

/// @brief UTC ISO 8601 in whole seconds of the wall clock (`wall_clock_now`), e.g. "2026-12-15T02:44:57Z".
std::string utc_iso_now();
std::string utc_iso(std::chrono::system_clock::time_point tp);
/// @brief Local time as "%Y-%m-%d %H:%M:%S" (display times).
std::string local_display_time(std::chrono::system_clock::time_point tp = std::chrono::system_clock::now());
/// @brief Local time as "YYYYMMDD_HHMMSS" (log and crash file names).
std::string local_file_stamp(std::chrono::system_clock::time_point tp = std::chrono::system_clock::now());
/// @brief strftime of local time with `pattern`; empty when the pattern yields nothing.
std::string local_strftime(const std::string& pattern,
                           std::chrono::system_clock::time_point tp = std::chrono::system_clock::now());

}  // namespace quillet
