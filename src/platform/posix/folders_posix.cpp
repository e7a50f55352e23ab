/*
 * Finds the program's own path and the user's folders from environment variables, then from system
 * files, then from fixed defaults. Variables that are unset or blank are passed over. The data,
 * config, state and documents defaults build on home_dir, which itself ends at /tmp, so they have
 * a value even for an account without a home. The folders are neither created nor checked for
 * existence.
 */
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/env.h"
#include "common/text.h"
#include "platform/folders.h"

namespace quillet::platform {

namespace fs = std::filesystem;

fs::path executable_path() {
  std::error_code ec;
  // The kernel keeps this link pointing at the running binary; if it cannot be read, the result is
  // an empty path.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Unlike home_dir, this lets a caller tell a real home from the /tmp stand-by.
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

namespace {

// $XDG_CONFIG_HOME, else ~/.config.
fs::path config_home() {
  const std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME");
  return xdg && !trim(*xdg).empty() ? fs::path(*xdg) : home_dir() / ".config";
}

// A value as xdg-user-dirs writes it: "$HOME/Documents" or an absolute path, in double quotes.
std::optional<fs::path> user_dirs_value(std::string value) {
  value = trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value == "$HOME" || value == "$HOME/") return home_dir();
  // "$HOME/Docs" leaves "Docs". The slash has to go too, because appending a path that starts with
  // "/" would replace the home folder instead of extending it.
  if (starts_with(value, "$HOME/")) return home_dir() / value.substr(6);
  if (starts_with(value, "/")) return fs::path(value);
  return std::nullopt;  // relative paths are not valid in user-dirs.dirs
}

std::optional<fs::path> documents_dir_from_user_dirs() {
  std::ifstream in(config_home() / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim(line);
    if (!starts_with(text, "XDG_DOCUMENTS_DIR=")) continue;
    // The first matching line decides, even when its value is rejected.
    return user_dirs_value(text.substr(std::string("XDG_DOCUMENTS_DIR=").size()));
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> browser_user_data_dirs() { return {config_home() / "google-chrome", config_home() / "chromium"}; }

std::optional<fs::path> documents_dir() {
  if (auto v = get_env("XDG_DOCUMENTS_DIR"); v && !trim(*v).empty()) {
    // An unusable value, such as a relative path, falls through to the file and then to the
    // default.
    if (auto dir = user_dirs_value(*v)) return dir;
  }
  if (auto dir = documents_dir_from_user_dirs()) return dir;
  return home_dir() / "Documents";
}

fs::path state_dir() {
  if (auto v = get_env("XDG_STATE_HOME"); v && !trim(*v).empty()) return fs::path(*v);
  return home_dir() / ".local" / "state";
}

}  // namespace quillet::platform
