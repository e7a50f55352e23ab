#pragma once
// Turns a widget button press from the extension into its handler.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/edition_profile/dialogs.h"
#include "core/save/save_mode.h"

namespace quillet {

/// @brief The DIALOG_TOPMOST setting of a settings document; true when missing or unreadable.
bool dialog_topmost_value(const Json& settings);

/// @brief What the handlers need; an empty member means "not available" (logged where it matters).
struct WidgetDispatchDeps {
  SaveOnceOperation save_once;
  /// The settings window, the save-pending wait, the save-complete notice, the topmost switch and
  /// the lift of the open dialogs.
  Dialogs dialogs;
  std::function<std::vector<WidgetAction>()> drain_widget_actions;
  /// True once the chat page is gone (its tab closed, or its status beats stopped); a pending save
  /// then ends at once. Empty: only the extension's own word ends it.
  std::function<bool()> page_gone;
  std::function<void(const Json& partial)> merge_widget_state;
  std::function<Json()> load_settings;  // default: the settings store
  std::function<std::optional<Json>(const std::string& key, const Json& value)> apply_setting;  // default: the store
};

void handle_widget_save_open(const WidgetAction& action, const WidgetDispatchDeps& deps);
void handle_widget_save_pending(const WidgetAction& action, const std::vector<WidgetAction>& further,
                                const WidgetDispatchDeps& deps);
void handle_widget_settings(const WidgetAction& action, const WidgetDispatchDeps& deps);
void handle_widget_scroll_snap(const WidgetAction& action, const WidgetDispatchDeps& deps);
void handle_widget_toggle_realtime(const WidgetAction& action, const WidgetDispatchDeps& deps);
/// @brief Flips DIALOG_TOPMOST, applies it to the open dialogs and tells the extension. Also runs
/// from inside open dialogs.
void handle_widget_toggle_topmost(const WidgetAction& action, const WidgetDispatchDeps& deps);

/// @brief The dispatcher: an action and the further actions drained with it.
using WidgetDispatcher = std::function<void(const WidgetAction& action, const std::vector<WidgetAction>& further)>;
WidgetDispatcher make_widget_dispatcher(WidgetDispatchDeps deps);

}  // namespace quillet
