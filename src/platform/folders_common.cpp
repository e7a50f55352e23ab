/*
 * Holds the folder lookups that need no per-system code, each with its own answer when the system
 * gives none.
 */
#include <string>

#include "common/env.h"
#include "common/text.h"
#include "platform/folders.h"

namespace quillet::platform {

namespace fs = std::filesystem;

fs::path app_dir() {
  const fs::path exe = executable_path();
  return exe.empty() ? fs::current_path() : exe.parent_path();
}

std::optional<fs::path> roaming_app_data_dir() {
  auto v = get_env("APPDATA");
  if (!v || trim(*v).empty()) return std::nullopt;
  return fs::path(*v);
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path(".") : p;
}

fs::path expand_user(const std::string& path) {
  if (path == "~") return home_dir();
  // Both characters are cut, so "~/docs" becomes home / "docs"; a leading slash left in place
  // would make the right side replace home on POSIX. "~name/docs" stays as it is.
  if (starts_with(path, "~/") || starts_with(path, "~\\")) return home_dir() / path.substr(2);
  return fs::path(path);
}

}  // namespace quillet::platform
