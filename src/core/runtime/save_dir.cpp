/*
 * Works out the save folder from the environment, the settings and a default. `current_save_dir`
 * gathers the inputs and `resolve_save_dir` applies the rule to them.
 */
#include "core/runtime/save_dir.h"

#include "common/env.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

fs::path resolve_save_dir(const Json& settings, const std::optional<std::string>& env_save_directory,
                          const fs::path& default_save_dir, const std::string& subfolder_name) {
  const bool use_subfolder = read_bool_setting(settings, "USE_QUILLET_LOG_SUBFOLDER").value_or(true);
  std::string base = trim(read_text_setting(settings, "SAVE_DIRECTORY").value_or(""));
  // A blank variable counts as unset, so it cannot hide a configured folder.
  if (env_save_directory && !trim(*env_save_directory).empty()) base = trim(*env_save_directory);
  if (!base.empty()) {
    const fs::path folder = platform::expand_user(base);
    return use_subfolder ? folder / subfolder_name : folder;
  }
  // The default already ends in the sub-folder, so switching that off means going up one level:
  // "docs/X_Log" becomes "docs".
  return use_subfolder ? default_save_dir : default_save_dir.parent_path();
}

fs::path current_save_dir(const fs::path& default_save_dir) {
  // Stays an empty object if loading throws; the environment variable still applies then.
  Json settings = Json::object();
  try {
    settings = load_settings();
  } catch (...) {
    log_swallowed_exception("Save folder: settings unreadable");
  }
  return resolve_save_dir(settings, get_env("SAVE_DIRECTORY"), default_save_dir, tool_id() + "_Log");
}

}  // namespace quillet
