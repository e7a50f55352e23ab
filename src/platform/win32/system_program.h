#pragma once
#ifdef _WIN32
// Full paths of the system tools the OS layer starts. A bare "icacls.exe" would be looked up in the
// program's folder and the current folder before the system folder, so a file planted there would run.
#include <windows.h>

#include <string>

namespace quillet::platform::win32 {

/// @brief The system folder (C:\Windows\System32) + "\" + `relative`; `relative` alone when the
/// folder cannot be read.
inline std::wstring system_program(const std::wstring& relative) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return relative;
  return std::wstring(folder, n) + L"\\" + relative;
}

}  // namespace quillet::platform::win32
#endif
