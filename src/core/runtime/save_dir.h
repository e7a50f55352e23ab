#pragma once
// The folder that saves go to, resolved afresh at every call so a changed setting applies at once.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace quillet {

/// @brief The rule itself: `settings` supplies USE_QUILLET_LOG_SUBFOLDER (default true) and
/// SAVE_DIRECTORY; a non-blank `env_save_directory` wins over the setting. With a base folder the
/// result is <base>/<subfolder_name> (sub-folder on) or <base>; without one it is
/// `default_save_dir` (sub-folder on) or its parent.
std::filesystem::path resolve_save_dir(const Json& settings, const std::optional<std::string>& env_save_directory,
                                       const std::filesystem::path& default_save_dir,
                                       const std::string& subfolder_name);

/// @brief The rule over the current settings, the environment and "<tool id>_Log"; a settings
/// failure keeps the defaults.
std::filesystem::path current_save_dir(const std::filesystem::path& default_save_dir);

}  // namespace quillet
