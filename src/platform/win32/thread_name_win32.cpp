#include <windows.h>

#include <string>

#include "platform/thread_name.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {
// SetThreadDescription exists from Windows 10 1607 on and is missing from older SDK headers:
// look it up at run time, so the program starts on any Windows and simply names no thread there.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
  }();
  return fn;
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  if (auto fn = set_thread_description()) fn(GetCurrentThread(), win32::widen(std::string(name)).c_str());
}

}  // namespace quillet::platform
