#pragma once
// Folders that only the current user may read: the crash journals hold whole conversations.
#include <filesystem>
#include <string>

namespace quillet::platform {

/// @brief How the owner-only access step went.
enum class AccessRestriction {
  applied,          // the folder is limited to the current user
  skipped_no_user,  // Windows: no user name to grant the rights to
  failed,           // the step could not run; `error` says why
};

struct PrivateFolderResult {
  bool exists = false;  // the folder is there (created now or before)
  AccessRestriction restriction = AccessRestriction::failed;
  std::string error;
};

/// @brief Makes sure `dir` exists (with its parents) and limits it to the current user:
/// mode 0700 on POSIX; on Windows inherited rights are removed and the user named by USERNAME
/// keeps full control of the folder and everything created in it (the system tool icacls, no
/// console window, at most 5 seconds, its result not checked). Never throws.
PrivateFolderResult ensure_private_folder(const std::filesystem::path& dir);

/// @brief True when `dir` is a folder itself (not a link to one, nor a junction on Windows), owned by the
/// current user and, on POSIX, closed to group and others. What a folder in a shared place must be
/// before anything is written into it or deleted from it; `error` says what failed. Never throws.
bool is_owned_private_folder(const std::filesystem::path& dir, std::string* error = nullptr);

/// @brief Creates one folder inside a private folder (0700 on POSIX; on Windows it inherits
/// the parent's rights). True when it exists afterwards. Never throws.
bool make_private_subfolder(const std::filesystem::path& dir, std::string* error = nullptr);

/// @brief Permission bits for files created inside a private folder (POSIX; ignored on Windows).
inline constexpr unsigned private_file_mode = 0600;

}  // namespace quillet::platform
