#include <pwd.h>
#include <unistd.h>

#include <string>

#include "common/env.h"
#include "common/text.h"
#include "platform/folders.h"

namespace quillet::platform {

namespace fs = std::filesystem;

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::optional<fs::path> known_home_dir() {
  if (auto h = get_env("HOME"); h && !trim(*h).empty()) return fs::path(*h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

fs::path home_dir() { return known_home_dir().value_or(fs::path("/tmp")); }

std::optional<fs::path> local_app_data_dir() {
  if (auto v = get_env("LOCALAPPDATA"); v && !trim(*v).empty()) return fs::path(*v);
  if (auto v = get_env("XDG_DATA_HOME"); v && !trim(*v).empty()) return fs::path(*v);
  return home_dir() / ".local" / "share";
}

std::vector<fs::path> browser_user_data_dirs() {
  const std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME");
  const fs::path config = xdg && !trim(*xdg).empty() ? fs::path(*xdg) : home_dir() / ".config";
  return {config / "google-chrome", config / "chromium"};
}

fs::path state_dir() {
  if (auto v = get_env("XDG_STATE_HOME"); v && !trim(*v).empty()) return fs::path(*v);
  return home_dir() / ".local" / "state";
}

}  // namespace quillet::platform
