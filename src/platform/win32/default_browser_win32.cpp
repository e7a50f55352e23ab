/*
 * Hands a URL or a folder to the shell's "open" verb, so the user's registered handler decides
 * what opens.
 */
#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/default_browser.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

bool open_with_system_browser(const std::string& url, std::string& error) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // The returned handle is really a number: above 32 means success, the rest are error codes, so 2
  // gives "ShellExecute failed (2)".
  if (result > 32) return true;
  error = "ShellExecute failed (" + std::to_string(static_cast<long long>(result)) + ")";
  return false;
}

bool open_folder_with_system(const std::filesystem::path& folder, std::string& error) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return true;
  error = "ShellExecute failed (" + std::to_string(static_cast<long long>(result)) + ")";
  return false;
}

}  // namespace quillet::platform
#endif
