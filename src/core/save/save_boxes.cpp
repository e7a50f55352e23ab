/*
 * Shows a message box through the edition's operation or, when that is empty, the native one;
 * show_message_box logs whatever either throws instead of passing it on.
 */
#include "core/save/save_boxes.h"

#include "core/log/logger.h"
#include "platform/message_box.h"

namespace quillet {

MessageBoxOperation native_message_box_operation() {
  return [](platform::MessageKind kind, const std::string& title,
            const std::string& body) -> std::optional<platform::MessageAnswer> {
    platform::show_win_message(title, body, kind);
    // The answer is fixed and does not depend on the kind of box.
    return platform::MessageAnswer::ok;
  };
}

void show_message_box(const Dialogs& dialogs, platform::MessageKind kind, const std::string& title,
                      const std::string& body) {
  try {
    if (dialogs.show_tk_messagebox)
      dialogs.show_tk_messagebox(kind, title, body);
    else
      platform::show_win_message(title, body, kind);
  } catch (...) {
    log_swallowed_exception("message box failed");
  }
}

}  // namespace quillet
