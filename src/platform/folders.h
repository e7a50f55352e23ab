#pragma once
// Where the program finds itself and the user's folders. One header; the POSIX and Windows
// implementations live in posix/ and win32/.
#include <filesystem>
#include <optional>
#include <vector>

namespace quillet::platform {

/// @brief Full path of the running executable (empty when it cannot be told).
std::filesystem::path executable_path();
/// @brief The folder that holds the running executable.
std::filesystem::path app_dir();
/// @brief The user's home folder.
std::filesystem::path home_dir();
/// @brief The user's home folder as the system gives it; absent when it cannot be told
/// (unlike `home_dir`, which falls back to a stand-in folder).
std::optional<std::filesystem::path> known_home_dir();
/// @brief The local application-data folder: LOCALAPPDATA when set and not blank; on Linux
/// otherwise $XDG_DATA_HOME or ~/.local/share. Absent when neither can be told.
std::optional<std::filesystem::path> local_app_data_dir();
/// @brief The roaming application-data folder: APPDATA when set and not blank.
std::optional<std::filesystem::path> roaming_app_data_dir();
/// @brief Per-user state folder for logs an installed program cannot keep beside itself:
/// $XDG_STATE_HOME or ~/.local/state on Linux, LOCALAPPDATA on Windows.
std::filesystem::path state_dir();
/// @brief The user-data folders of this user's Chrome and Chromium, whether they exist or not:
/// $XDG_CONFIG_HOME (or ~/.config)/google-chrome and /chromium on Linux; LOCALAPPDATA's
/// Google\Chrome\User Data and Chromium\User Data on Windows.
std::vector<std::filesystem::path> browser_user_data_dirs();
/// @brief The folder where the user keeps documents, the parent of the default save root.
/// Linux: XDG_DOCUMENTS_DIR from the environment, else as xdg-user-dirs recorded it in
/// user-dirs.dirs (XDG_CONFIG_HOME or ~/.config), else ~/Documents. Windows: absent, because there
/// the save root stays beside the program.
std::optional<std::filesystem::path> documents_dir();
/// @brief The temporary folder.
std::filesystem::path temp_dir();
/// @brief Replaces a leading "~" by the home folder.
std::filesystem::path expand_user(const std::string& path);

}  // namespace quillet::platform
