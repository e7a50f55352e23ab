#pragma once
// Queries about other processes: which Chrome processes run on a given profile folder, and
// whether processes are still alive.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillet::platform {

using ProcessId = std::int64_t;

/// @brief Chrome processes whose command line carries "--user-data-dir" and names `folder`.
/// Uncached; empty on any failure. Linux: scans the process folder (/proc); Windows: asks
/// PowerShell (2.5 s limit).
std::set<ProcessId> query_chrome_pids_by_user_data_dir(const std::string& folder);

/// @brief True when any of the processes still runs (a zombie does not count). Uncached;
/// false for an empty list and on failure.
bool query_any_process_alive(const std::vector<ProcessId>& pids);

/// @brief The process folder scanned on Linux ("/proc"); tests point it at a fake tree.
void set_proc_root(const std::filesystem::path& root);
std::filesystem::path proc_root();

}  // namespace quillet::platform
