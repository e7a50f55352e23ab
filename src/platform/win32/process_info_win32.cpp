/*
 * Reports the process id, the Windows version and whether standard output is a terminal.
 */
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process_info.h"

namespace quillet::platform {

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string os_description() {
  // GetVersionEx lies about the release to programs without a manifest; ntdll tells the truth.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // ntdll is already loaded in the process, so a plain lookup is enough and nothing needs freeing.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto rtl_get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOW info{};
  // The call relies on this size to know the structure's layout.
  info.dwOSVersionInfoSize = sizeof(info);
  if (!rtl_get_version || rtl_get_version(&info) != 0) return "Windows";
  // Version 10.0 with build 19045 reads "Windows 10.0 19045".
  return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " " +
         std::to_string(info.dwBuildNumber);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace quillet::platform
#endif
