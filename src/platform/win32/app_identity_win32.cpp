#ifdef _WIN32
#include <windows.h>
// windows.h first: the shell headers build on its types.
#include <shobjidl.h>

#include "platform/app_identity.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

void set_app_user_model_id(const std::string& id) {
  try {
    SetCurrentProcessExplicitAppUserModelID(win32::widen(id).c_str());
  } catch (...) {
  }
}

}  // namespace quillet::platform
#endif
