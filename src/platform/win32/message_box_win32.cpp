#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

#include "platform/message_box_native.h"

namespace quillet::platform {

int present_native_message_box(const MessageBoxRequest& request, const MessageBoxPresenter&) {
  return MessageBoxW(nullptr, win32::widen(request.message).c_str(), win32::widen(request.title).c_str(),
                     static_cast<UINT>(request.flags));
}

}  // namespace quillet::platform
#endif
