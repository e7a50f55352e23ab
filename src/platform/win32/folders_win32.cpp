/*
 * Finds the program's path and the user's folders, the latter from USERPROFILE and LOCALAPPDATA. A
 * blank variable counts as unset.
 */
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "common/env.h"
#include "common/text.h"
#include "platform/folders.h"

namespace quillet::platform {

namespace fs = std::filesystem;

fs::path executable_path() {
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  // Failure gives an empty path.
  return n == 0 ? fs::path() : fs::path(std::wstring(buf, n));
}

std::optional<fs::path> known_home_dir() {
  // Trimming serves only the test; the path keeps the value as it was set.
  if (auto h = get_env("USERPROFILE"); h && !trim(*h).empty()) return fs::path(*h);
  return std::nullopt;
}

fs::path home_dir() { return known_home_dir().value_or(fs::path("C:\\")); }

std::optional<fs::path> local_app_data_dir() {
  if (auto v = get_env("LOCALAPPDATA"); v && !trim(*v).empty()) return fs::path(*v);
  return std::nullopt;
}

std::vector<fs::path> browser_user_data_dirs() {
  const std::optional<fs::path> base = local_app_data_dir();
  if (!base) return {};
  // Candidates only: nothing checks that they exist.
  return {*base / "Google" / "Chrome" / "User Data", *base / "Chromium" / "User Data"};
}
std::optional<fs::path> documents_dir() { return std::nullopt; }

fs::path state_dir() {
  if (auto v = local_app_data_dir()) return *v;
  return home_dir();
}

}  // namespace quillet::platform
#endif
