/*
 * Looks up the manifest of a Chrome native messaging host in the registry, the current user's
 * entry before the machine's. An entry counts only if its file exists.
 */
#ifdef _WIN32
#include <windows.h>

#include "platform/native_host_registry.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::wstring> default_value(HKEY root, const std::wstring& key) {
  DWORD bytes = 0;
  // The first call asks only for the size in bytes.
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // The size includes the terminating NUL: a 9-character path reports 20 bytes, fills 10
  // characters and is cut back to 9.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

}  // namespace

std::optional<fs::path> registered_native_host_manifest(const std::string& host_name) {
  const std::wstring key = L"Software\\Google\\Chrome\\NativeMessagingHosts\\" + win32::widen(host_name);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const std::optional<std::wstring> value = default_value(root, key);
    if (!value || value->empty()) continue;
    std::error_code ec;
    const fs::path manifest(*value);
    // A stale user entry does not hide a good machine-wide one.
    if (fs::is_regular_file(manifest, ec)) return manifest;
  }
  return std::nullopt;
}

// Chrome on Windows finds hosts through the registry, which the installer writes.
std::vector<fs::path> user_native_host_folders() { return {}; }

}  // namespace quillet::platform
#endif
