#include "core/save/save_boxes.h"

#include "core/log/logger.h"
#include "platform/message_box.h"

namespace quillet {

namespace {

unsigned flags_for_kind(const std::string& kind) {
  if (kind == "showerror") return platform::MB_FLAG_ICON_ERROR;
  if (kind == "showwarning") return platform::MB_FLAG_ICON_WARNING;
  return platform::MB_FLAG_ICON_INFORMATION;
}

}  // namespace

MessageBoxOperation native_message_box_operation() {
  return [](const std::string& kind, const std::string& title, const std::string& body) -> std::optional<std::string> {
    platform::show_win_message(title, body, flags_for_kind(kind));
    return std::string("ok");
  };
}

void show_message_box(const Dialogs& dialogs, const std::string& kind, const std::string& title,
                      const std::string& body) {
  try {
    if (dialogs.show_tk_messagebox)
      dialogs.show_tk_messagebox(kind, title, body);
    else
      platform::show_win_message(title, body, flags_for_kind(kind));
  } catch (...) {
    log_swallowed_exception("message box failed");
  }
}

}  // namespace quillet
