// Where the settings live: the override variable, portable mode, or the shared per-user location.
#include <mutex>

#include "common/env.h"
#include "common/text.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_internal.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// Guards app_dir_override. As a function-local static it is built on first use, so it is ready
// even during another file's static initialisation.
std::mutex& app_dir_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& app_dir_override() {
  static std::optional<fs::path> folder;
  return folder;
}

bool marker_exists(const fs::path& folder, const char* name) {
  // The error code keeps exists from throwing; a folder that cannot be examined counts as having
  // no marker.
  std::error_code ec;
  return fs::exists(folder / name, ec);
}

std::optional<fs::path> data_dir_override() {
  // Blank text counts as unset, so a variable holding only spaces does not redirect the data
  // folder.
  const std::string value = trim(get_env(tool_id() + "_DATA_DIR").value_or(""));
  if (value.empty()) return std::nullopt;
  return platform::expand_user(value);
}

}  // namespace

namespace settings_detail {

void set_app_dir_override(std::optional<fs::path> folder) {
  std::lock_guard lock(app_dir_mutex());
  app_dir_override() = std::move(folder);
}

fs::path shared_root_from(const std::optional<fs::path>& local_app_data,
                          const std::optional<fs::path>& roaming_app_data, const fs::path& home) {
  // An empty path is treated like an absent one; joined with the tool id it would give a path
  // relative to the working directory.
  if (local_app_data && !local_app_data->empty()) return *local_app_data / tool_id();
  if (roaming_app_data && !roaming_app_data->empty()) return *roaming_app_data / tool_id();
  return home / ("." + tool_slug());
}

}  // namespace settings_detail

fs::path app_dir() {
  {
    std::lock_guard lock(app_dir_mutex());
    // Returns a copy made under the lock, so a later override cannot change it in the caller's
    // hands.
    if (app_dir_override()) return *app_dir_override();
  }
  return platform::app_dir();
}

bool is_test_mode() { return env_truthy("QUILLET_TEST_MODE") || marker_exists(app_dir(), ".test"); }

fs::path shared_data_root() {
  return settings_detail::shared_root_from(platform::local_app_data_dir(), platform::roaming_app_data_dir(),
                                           platform::home_dir());
}

// The first match wins: override variable, then the .portable marker beside the executable, then
// the shared location. Test mode adds "test" to the shared location only; an override or a
// portable folder is used as it is.
fs::path data_dir() {
  if (auto overridden = data_dir_override()) return *overridden;
  const fs::path exe_folder = app_dir();
  if (marker_exists(exe_folder, ".portable")) return exe_folder / "user_data";
  const fs::path shared = shared_data_root();
  return is_test_mode() ? shared / "test" : shared;
}

}  // namespace quillet
