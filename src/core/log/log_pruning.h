#pragma once
// Removal of old log files when the logger starts.
#include <filesystem>
#include <string>

namespace quillet {

inline constexpr int kDefaultLogRetentionDays = 30;
inline constexpr int kDefaultMaxErrorLogFiles = 10;

/// @brief An integer setting from the environment; `fallback` when unset, blank or not a whole number.
int log_retention_setting(const std::string& variable, int fallback);

/// @brief Deletes every regular `*.log` file older than `retention_days` (none when 0 or less),
/// then all `error_*.log` files beyond the newest `max_error_files` (no cap when 0 or less).
/// Files that cannot be deleted are skipped. Returns how many files were deleted.
int prune_log_folder(const std::filesystem::path& folder, int retention_days, int max_error_files,
                     std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace quillet
