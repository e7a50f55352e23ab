#pragma once
// Pieces shared by the settings store's source files and its tests; not for other modules.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace quillet::settings_detail {

/// @brief Serialises writers of the settings files within the process: they share one temporary
/// file name, and an update's read-modify-write must not interleave with another's.
std::recursive_mutex& write_mutex();

/// @brief The file parsed as a JSON object; absent when missing, unreadable, not UTF-8, not JSON
/// or not an object.
std::optional<Json> read_json_object(const std::filesystem::path& path);
/// @brief The file format: indent 2, non-ASCII as is. Throws SettingsError for text that is not UTF-8.
std::string to_settings_json_text(const Json& document);
/// @brief A value as shown in messages: strings as they are, anything else as JSON.
std::string value_text(const Json& value);

/// @brief Runs the hook registered for `key`, if any; lets its exception through.
void run_change_hook(const std::string& key, const Json& value);

/// @brief Replaces the executable's folder seen by `app_dir` (nullopt restores the real one).
void set_app_dir_override(std::optional<std::filesystem::path> folder);

/// @brief The shared location from its inputs: local app data, else roaming, else the home variant.
std::filesystem::path shared_root_from(const std::optional<std::filesystem::path>& local_app_data,
                                       const std::optional<std::filesystem::path>& roaming_app_data,
                                       const std::filesystem::path& home);

}  // namespace quillet::settings_detail
