/*
 * Picks the folder for saves from path names and a few looks at the disk; it creates nothing.
 * default_save_directory takes the environment value first and otherwise passes the program
 * folder, tool id and documents folder to program_default_save_root, which falls back on the
 * layout rules of default_save_root.
 */
#include "core/startup/save_root.h"

#include "common/env.h"
#include "common/text.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {
std::string name_of(const fs::path& folder) {
  fs::path p = folder;
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();  // "…/App/" has an empty filename
  return p.filename().string();
}
fs::path parent_of(const fs::path& folder) {
  fs::path p = folder;
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p.parent_path();
}
}  // namespace

fs::path default_save_root(const fs::path& app_dir, const std::string& tool_id) {
  const std::string root_name = tool_id + "_Log";
  const fs::path parent = parent_of(app_dir);
  if (name_of(app_dir) == "App") {
    const fs::path grandparent = parent_of(parent);
    std::error_code ec;
    // The parent of a filesystem root is that root, so the inequality catches a climb that went
    // nowhere. A grandparent that cannot be examined counts as unusable instead of throwing.
    const bool usable = !grandparent.empty() && grandparent != parent && fs::is_directory(grandparent, ec);
    return (usable ? grandparent : parent) / root_name;
  }
  const fs::path grandparent = parent_of(parent);
  // All three names must match: for tool id T, /w/build_exe/dist/T gives /w/T_Log.
  if (name_of(app_dir) == tool_id && name_of(parent) == "dist" && name_of(grandparent) == "build_exe")
    return parent_of(grandparent) / root_name;
  return app_dir / root_name;
}

fs::path program_default_save_root(const fs::path& app_dir, const std::string& tool_id,
                                   const std::optional<fs::path>& documents_dir) {
  std::error_code ec;
  // An error while looking for the marker counts as not portable.
  const bool portable = fs::exists(app_dir / ".portable", ec);
  if (portable || !documents_dir || documents_dir->empty()) return default_save_root(app_dir, tool_id);
  return *documents_dir / (tool_id + "_Log");
}

fs::path default_save_directory() {
  const std::string configured = trim(get_env_or("SAVE_DIRECTORY", ""));
  fs::path dir = configured.empty() ? program_default_save_root(app_dir(), tool_id(), platform::documents_dir())
                                    : platform::expand_user(configured);
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec);
  // Normalising is purely textual, so the folder need not exist yet.
  return ec ? dir : absolute.lexically_normal();
}

}  // namespace quillet
