/*
 * Measures a quiet period from a steady-clock reading taken during static initialisation, and
 * turns a profile folder into Chrome process ids and those into a window placement.
 */
#include "core/browser/browser_utils.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/env.h"
#include "core/browser/chrome_process.h"
#include "core/log/logger.h"

namespace quillet {

namespace {
// Taken while static objects are built, before main runs: the process's start for our purpose.
const auto g_process_start = std::chrono::steady_clock::now();
}  // namespace

double startup_silence_seconds() {
  const std::string raw = get_env_or("STARTUP_SILENCE_SECONDS", "5");
  try {
    std::size_t used = 0;
    const double value = std::stod(raw, &used);
    // std::stod also accepts "inf" and "nan"; without this test "inf" would keep the quiet period
    // on for the whole run. Zero or a negative number passes and means no quiet period.
    if (std::isfinite(value)) return value;
  } catch (...) {
  }
  return 5.0;
}

bool in_startup_silence() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - g_process_start;
  return elapsed.count() < startup_silence_seconds();
}

std::optional<WindowPlacement> get_chrome_window_placement(const std::optional<std::string>& user_data_dir) {
  try {
    const auto pids = find_chrome_pids_by_user_data_dir(user_data_dir);
    if (pids.empty()) return std::nullopt;
    return platform::main_chrome_window_placement(pids);
  } catch (...) {
    log_swallowed_exception("Chrome window placement failed");
    return std::nullopt;
  }
}

}  // namespace quillet
