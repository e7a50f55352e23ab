#include "core/runtime/save_dir.h"

#include "common/env.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {
bool setting_truthy(const Json& value, bool fallback) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return text_truthy(value.get<std::string>());
  return fallback;
}
}  // namespace

fs::path resolve_save_dir(const Json& settings, const std::optional<std::string>& env_save_directory,
                          const fs::path& default_save_dir, const std::string& subfolder_name) {
  bool use_subfolder = true;
  std::string base;
  if (settings.is_object()) {
    if (auto it = settings.find("USE_QUILLET_LOG_SUBFOLDER"); it != settings.end())
      use_subfolder = setting_truthy(*it, true);
    if (auto it = settings.find("SAVE_DIRECTORY"); it != settings.end() && it->is_string())
      base = trim(it->get<std::string>());
  }
  if (env_save_directory && !trim(*env_save_directory).empty()) base = trim(*env_save_directory);
  if (!base.empty()) {
    const fs::path folder = platform::expand_user(base);
    return use_subfolder ? folder / subfolder_name : folder;
  }
  return use_subfolder ? default_save_dir : default_save_dir.parent_path();
}

fs::path current_save_dir(const fs::path& default_save_dir) {
  Json settings = Json::object();
  try {
    settings = load_settings();
  } catch (...) {
    log_swallowed_exception("Save folder: settings unreadable");
  }
  return resolve_save_dir(settings, get_env("SAVE_DIRECTORY"), default_save_dir, tool_id() + "_Log");
}

}  // namespace quillet
