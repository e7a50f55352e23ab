#pragma once
// Turns a widget button press from the extension into its handler.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/receiver/receiver_event.h"

namespace quillet {

/// @brief One widget button press is the event exactly as the receiver queued it: the name and
/// the whole posted body in `payload`.
using WidgetAction = ReceiverEvent;

/// @brief The DIALOG_TOPMOST setting of a settings document; true when missing or unreadable.
bool dialog_topmost_value(const Json& settings);

enum class SaveMode { save, scroll_snap, realtime };
const char* save_mode_name(SaveMode mode);

/// @brief How the save-pending wait ended.
struct SavePendingResult {
  std::string status;          // "open", "timeout" or "error"
  std::optional<Json> snapshot;  // the pushed snapshot of the `widget_save_open` that ended it
  std::string reason;          // for "error"
};

/// @brief What the handlers need; an empty member means "not available" (logged where it matters).
struct WidgetDispatchDeps {
  /// The save orchestration: mode and optional pushed snapshot -> true when it went through.
  std::function<bool(SaveMode mode, const std::optional<Json>& pushed_snapshot)> save_once;
  std::function<void()> show_save_complete_notice;
  std::function<bool()> show_settings_panel;
  /// drain, initial actions, time limit (ms), minimum display (ms)
  std::function<SavePendingResult(std::function<std::vector<WidgetAction>()> drain,
                                  const std::vector<WidgetAction>& initial_actions, int timeout_ms, int min_show_ms)>
      show_save_pending_dialog;
  std::function<std::vector<WidgetAction>()> drain_widget_actions;
  std::function<void()> lift_all_dialog_roots;
  std::function<void(bool topmost)> apply_topmost_to_all;
  std::function<void(const Json& partial)> merge_widget_state;
  std::function<Json()> load_settings;  // default: the settings store
  std::function<std::optional<Json>(const std::string& key, const Json& value)> apply_setting;  // default: the store
};

/// @brief The map at body.payload.snapshot when it is a map with a non-empty `messages` list.
std::optional<Json> extract_widget_save_open_snapshot(const WidgetAction& action);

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
