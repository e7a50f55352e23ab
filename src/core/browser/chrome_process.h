#pragma once
// Chrome processes that use the program's profile folder, with short-lived caches so that a
// dialog polling several times a second starts at most one OS query per second.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quillet {

using platform::ProcessId;

/// @brief Processes of Chrome started on `folder` (default: the configured profile folder).
/// Cached 1.0 s per folder; empty on failure.
std::set<ProcessId> find_chrome_pids_by_user_data_dir(const std::optional<std::string>& folder = std::nullopt);

/// @brief Whether any of the processes runs. False for an empty list; cached 1.0 s per id list.
bool any_pid_alive(const std::vector<ProcessId>& pids);

/// @brief False only after Chrome processes of the profile were seen once and have all ended;
/// true while none were ever seen, and on failure.
bool chrome_alive_os_level();

/// @brief The browser liveness check of the dialogs. This program never drives a browser, so it
/// is always the OS-level check.
bool browser_alive();

/// @brief Empties the caches and the remembered set (tests only: the set is never cleared in a run).
void reset_chrome_process_state_for_tests();

}  // namespace quillet
