#pragma once
// How the program reaches the companion extension: extension mode, the local unpacked extension
// folder and whether the Chrome profile has the extension installed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

/// @brief The edition's names for its extension.
struct ExtensionNames {
  std::string folder_name;     // the unpacked extension folder beside the program
  std::string load_local_env;  // switch that enables the local extension folder
  std::string local_dir_env;   // explicit local extension folder
};

/// @brief The Chrome profile coordinates that the detection reads.
struct ExtensionContext {
  std::string user_data_dir;
  std::string profile_dir;
  std::string bridge_store_extension_id;
  /// The user's own browsers (`platform::browser_user_data_dirs`): every profile in them is read too.
  std::vector<std::filesystem::path> browser_user_data_dirs;
};

struct ExtensionModeDecision {
  bool on = false;
  std::string reason;  // "nmh_spawn", "env", "local_extension_dir", "installed_bridge_extension", "default"
};

/// @brief First rule that applies: QUILLET_SPAWNED_BY_NMH truthy; QUILLET_USE_EXTERNAL_CHROME_FOR_EXTENSION
/// set at all (its truthiness); a local extension folder; the profile check; else off.
ExtensionModeDecision resolve_external_extension_mode(const std::optional<std::filesystem::path>& local_extension_dir,
                                                      const std::function<bool()>& profile_check);

/// @brief The first of <app_dir>/<folder_name> and <app_dir>/../<folder_name> that holds a
/// manifest.json; absent when neither does.
std::optional<std::filesystem::path> find_extension_dir_near(const std::filesystem::path& app_dir,
                                                             const std::string& folder_name);

/// @brief Only when the load switch is truthy: the explicit folder ("~" expanded) or else
/// `default_dir`, provided it holds a manifest.json.
std::optional<std::filesystem::path> resolve_local_extension_dir(
    const ExtensionNames& names, const std::optional<std::filesystem::path>& default_dir);

/// @brief Whether `Secure Preferences` or `Preferences` of the profile, or of any profile (a
/// folder holding `Preferences`) in the user's browsers, lists the extension of `bridge_dir` (by
/// its path, its folder name, its manifest name or its host permissions).
/// False without `bridge_dir`, and for unreadable or malformed files.
bool profile_has_installed_bridge_extension(const ExtensionContext& ctx,
                                            const std::optional<std::filesystem::path>& bridge_dir,
                                            const std::string& folder_name);

}  // namespace quillet
