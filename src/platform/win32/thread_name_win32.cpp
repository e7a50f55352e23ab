#include <windows.h>

#include <string>

#include "platform/thread_name.h"

namespace quillet::platform {

void set_current_thread_name(std::string_view name) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace quillet::platform
