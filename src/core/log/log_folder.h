#pragma once
// Where the log files go: `info_log` beside the executable, or a per-user state folder when
// the program's own folder cannot take files (an installation without write access).
#include <filesystem>
#include <optional>

namespace quillet {

struct LogFolderChoice {
  std::filesystem::path folder;
  /// @brief The preferred folder when it could not be used.
  std::optional<std::filesystem::path> unwritable;
};

/// @brief Creates `preferred` (with parents) and uses it when a file can be written into it;
/// otherwise creates and uses `fallback`.
LogFolderChoice choose_log_folder(const std::filesystem::path& preferred, const std::filesystem::path& fallback);

/// @brief `info_log` beside the executable, else the state folder's `{tool id}/info_log`.
LogFolderChoice default_log_folder();

}  // namespace quillet
