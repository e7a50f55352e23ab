/*
 * Answers which Chrome processes use a profile folder and whether they still run, putting two
 * one-second caches in front of the platform queries. The liveness check looks the processes up
 * until some are found, remembers their ids and from then on asks only about those. One mutex
 * guards both caches and the remembered set.
 */
#include "core/browser/chrome_process.h"

#include <chrono>
#include <map>
#include <mutex>

#include "core/browser/chrome_profile.h"
#include "core/log/logger.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCacheTtl = std::chrono::milliseconds(1000);

template <typename Value>
struct Cached {
  Clock::time_point at;
  Value value;
};

std::mutex g_mutex;
std::map<std::string, Cached<std::set<ProcessId>>> g_pid_cache;
std::map<std::string, Cached<bool>> g_alive_cache;
std::set<ProcessId> g_remembered;  // Chrome processes of the profile, once seen

// The result points into the map, so the caller must hold g_mutex and copy the value before
// releasing it.
template <typename Value>
const Value* fresh(const std::map<std::string, Cached<Value>>& cache, const std::string& key) {
  auto it = cache.find(key);
  if (it == cache.end() || Clock::now() - it->second.at >= kCacheTtl) return nullptr;
  return &it->second.value;
}

}  // namespace

std::set<ProcessId> find_chrome_pids_by_user_data_dir(const std::optional<std::string>& folder) {
  const std::string key = folder ? *folder : chrome_user_data_dir().string();
  {
    std::lock_guard lock(g_mutex);
    if (auto* hit = fresh(g_pid_cache, key)) return *hit;
  }
  // The query runs without the lock, so a slow one does not block other threads. Two threads that
  // miss together both query, and the later result stays.
  auto pids = platform::query_chrome_pids_by_user_data_dir(key);
  std::lock_guard lock(g_mutex);
  g_pid_cache[key] = {Clock::now(), pids};
  return pids;
}

bool any_pid_alive(const std::vector<ProcessId>& pids) {
  if (pids.empty()) return false;
  std::string key;
  // The comma keeps lists apart: {1, 23} gives "1,23," and {12, 3} gives "12,3,". Order counts
  // too.
  for (ProcessId pid : pids) key += std::to_string(pid) + ",";
  {
    std::lock_guard lock(g_mutex);
    if (auto* hit = fresh(g_alive_cache, key)) return *hit;
  }
  const bool alive = platform::query_any_process_alive(pids);
  std::lock_guard lock(g_mutex);
  g_alive_cache[key] = {Clock::now(), alive};
  return alive;
}

bool chrome_alive_os_level() {
  try {
    std::set<ProcessId> remembered;
    {
      std::lock_guard lock(g_mutex);
      remembered = g_remembered;
    }
    if (remembered.empty()) {
      remembered = find_chrome_pids_by_user_data_dir();
      // Nothing is remembered here, so the next call looks again.
      if (remembered.empty()) return true;
      std::lock_guard lock(g_mutex);
      g_remembered = remembered;
    }
    return any_pid_alive(std::vector<ProcessId>(remembered.begin(), remembered.end()));
  } catch (...) {
    log_swallowed_exception_once("browser_utils.chrome_alive_os_level", "Chrome alive check failed");
    return true;
  }
}

bool browser_alive() { return chrome_alive_os_level(); }

void reset_chrome_process_state_for_tests() {
  std::lock_guard lock(g_mutex);
  g_pid_cache.clear();
  g_alive_cache.clear();
  g_remembered.clear();
}

}  // namespace quillet
