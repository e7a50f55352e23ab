#include "edition/gemini/app/dialogs.h"

#include <vector>

#include "common/text.h"
#include "core/main_loop/widget_dispatch.h"
#include "core/save/save_worker.h"
#include "edition/gemini/dialogs/extension_guides.h"
#include "ui/native_message_box.h"

namespace quillet::gemini {

namespace {

// Until the save-pending window exists the wait keeps its timing without one; the pin button
// still flips DIALOG_TOPMOST while it waits.
SavePendingResult wait_for_save_open_without_window(std::function<std::vector<WidgetAction>()> drain,
                                                    const std::vector<WidgetAction>& initial, int timeout_ms,
                                                    int min_show_ms) {
  SavePendingWindowOperations window;
  window.on_other_action = [](const WidgetAction& action) {
    if (ascii_lower(trim(action.event)) == "widget_toggle_topmost") handle_widget_toggle_topmost(action, {});
  };
  return wait_for_save_open(drain, initial, timeout_ms, min_show_ms, window);
}

}  // namespace

Dialogs gemini_dialogs() {
  Dialogs dialogs;
  dialogs.show_tk_messagebox = ui::show_tk_messagebox;
  dialogs.show_bridge_extension_disabled_dialog = [] { show_bridge_extension_disabled_dialog(); };
  dialogs.show_save_pending_dialog = wait_for_save_open_without_window;
  return dialogs;
}

}  // namespace quillet::gemini
