/*
 * Routes one widget action by its event name to a handler, which works through the callbacks in
 * WidgetDispatchDeps and skips or logs those that are empty. The handlers lift the open dialogs
 * before they start a save or the settings window; the topmost switch stores the flipped setting
 * before it tells anyone. The save handlers meet in run_save, and the pending save gets there only
 * after its dialog reports "open". Failures of the dialog lift, the settings window and the
 * topmost switch end as log entries, but an exception from the save itself leaves the dispatcher
 * and so ends the main loop.
 */
#include "core/main_loop/widget_dispatch.h"

#include <exception>
#include <map>

#include "common/env.h"
#include "common/error_text.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "core/save/save_worker.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

constexpr int kSavePendingTimeoutMs = 300000;
constexpr int kSavePendingMinShowMs = 300;

// Best effort: the handler goes on with its own work whether the lift is unavailable or throws.
void lift_dialogs(const WidgetDispatchDeps& deps) {
  if (!deps.dialogs.lift_all_dialog_roots) return;
  try {
    deps.dialogs.lift_all_dialog_roots();
  } catch (...) {
    log_swallowed_exception("lift_all_dialog_roots failed");
  }
}

// The notice needs an outcome that tests true, so an unsuccessful save shows none here. Nothing is
// caught: what save_once or the notice throws reaches the caller of the dispatcher.
void run_save(SaveMode mode, const std::optional<Json>& pushed, const WidgetDispatchDeps& deps) {
  if (!deps.save_once) {
    log_warning("Save pipeline not available", {{"mode", save_mode_name(mode)}});
    return;
  }
  const SaveOutcome outcome = deps.save_once(mode, pushed);
  if (outcome && deps.dialogs.show_save_complete_notice) deps.dialogs.show_save_complete_notice(outcome.turns_text);
}

}  // namespace

bool dialog_topmost_value(const Json& settings) { return read_bool_setting(settings, "DIALOG_TOPMOST").value_or(true); }

void handle_widget_save_open(const WidgetAction& action, const WidgetDispatchDeps& deps) {
  lift_dialogs(deps);
  // The snapshot comes out of the action's own content; the scroll and realtime saves pass none.
  run_save(SaveMode::save, extract_widget_save_open_snapshot(action), deps);
}

void handle_widget_scroll_snap(const WidgetAction&, const WidgetDispatchDeps& deps) {
  lift_dialogs(deps);
  run_save(SaveMode::scroll_snap, std::nullopt, deps);
}

void handle_widget_toggle_realtime(const WidgetAction&, const WidgetDispatchDeps& deps) {
  lift_dialogs(deps);
  run_save(SaveMode::realtime, std::nullopt, deps);
}

// Waits in a dialog until the page is ready, then saves or logs why not. Unlike the other handlers
// it receives the further actions, so the dialog can still act on what was drained together with
// this press.
void handle_widget_save_pending(const WidgetAction&, const std::vector<WidgetAction>& further,
                                const WidgetDispatchDeps& deps) {
  lift_dialogs(deps);
  // The program's own watch of the page joins the extension's word that the page went away.
  auto drain = [&deps]() {
    std::vector<WidgetAction> actions =
        deps.drain_widget_actions ? deps.drain_widget_actions() : std::vector<WidgetAction>{};
    bool gone = false;
    // A watch that throws leaves `gone` false, so the wait goes on instead of being abandoned on a
    // failed check.
    try {
      gone = deps.page_gone && deps.page_gone();
    } catch (...) {
      log_swallowed_exception("page watch failed");
    }
    if (gone) {
      // The made-up action goes behind the drained ones, so a reader going through the list in
      // order meets a real press first. While the page stays gone, each drain adds it again.
      WidgetAction abandoned;
      abandoned.event = kSaveAbandonedAction;
      abandoned.body = Json{{"reason", "page_gone"}};
      actions.push_back(std::move(abandoned));
    }
    return actions;
  };
  SavePendingResult result;
  try {
    // A missing dialog throws into the catch below, so it ends as status "error" with a reason,
    // just like a dialog that failed.
    if (!deps.dialogs.show_save_pending_dialog) throw std::runtime_error("save-pending dialog not available");
    result = deps.dialogs.show_save_pending_dialog(drain, further, kSavePendingTimeoutMs, kSavePendingMinShowMs);
  } catch (...) {
    result = {"error", std::nullopt, current_exception_message(600)};
  }
  if (result.status == "open") {
    run_save(SaveMode::save, result.snapshot, deps);
  } else if (result.status == "abandoned") {
    log_info("Pending save ended: the chat page went away");
  } else if (result.status == "cancelled") {
    log_info("Pending save cancelled by the user");
  } else if (result.status == "timeout") {
    log_warning("widget_save_pending dialog timeout", {{"timeout_ms", kSavePendingTimeoutMs}});
  } else {
    log_warning("widget_save_pending dialog error", {{"reason", utf8_truncate(result.reason, 600)}});
  }
}

// The catch keeps a failing settings window from ending the main loop, which an exception from the
// dispatcher would do.
void handle_widget_settings(const WidgetAction&, const WidgetDispatchDeps& deps) {
  lift_dialogs(deps);
  try {
    if (!deps.dialogs.show_settings_panel) throw std::runtime_error("settings window not available");
    deps.dialogs.show_settings_panel();
  } catch (...) {
    log_warning("widget_settings dispatch failed", {{"error", current_exception_message(600)}});
  }
}

// The new value is the opposite of the stored one, where a missing setting counts as true: the
// first press then stores false. If reading or storing throws, the handler returns early, so
// neither the dialogs nor the extension are told of a value that was not stored.
void handle_widget_toggle_topmost(const WidgetAction&, const WidgetDispatchDeps& deps) {
  bool new_value = true;
  try {
    const Json settings = deps.load_settings ? deps.load_settings() : load_settings();
    new_value = !dialog_topmost_value(settings);
    if (deps.apply_setting)
      deps.apply_setting("DIALOG_TOPMOST", new_value);
    else
      apply_setting("DIALOG_TOPMOST", new_value);
  } catch (...) {
    log_warning("widget_toggle_topmost dispatch failed", {{"error", current_exception_message(600)}});
    return;
  }
  // The dialogs and the widget state are updated in separate try blocks, so a failure of one does
  // not keep the other from learning the new value.
  try {
    if (deps.dialogs.apply_topmost_to_all) deps.dialogs.apply_topmost_to_all(new_value);
  } catch (...) {
    log_swallowed_exception("apply_topmost_to_all failed");
  }
  try {
    if (deps.merge_widget_state) deps.merge_widget_state(Json{{"dialog_topmost", new_value}});
  } catch (...) {
    log_swallowed_exception("widget state merge failed");
  }
  log_info("widget_toggle_topmost", {{"new", new_value}});
}

// The dispatcher owns `deps` by moving it into the closure, so what the callbacks themselves
// capture must live as long as the dispatcher.
WidgetDispatcher make_widget_dispatcher(WidgetDispatchDeps deps) {
  return [deps = std::move(deps)](const WidgetAction& action, const std::vector<WidgetAction>& further) {
    using Handler = void (*)(const WidgetAction&, const WidgetDispatchDeps&);
    static const std::map<std::string, Handler> handlers{
        {"widget_save_open", handle_widget_save_open},
        {"widget_settings", handle_widget_settings},
        {"widget_scroll_snap", handle_widget_scroll_snap},
        {"widget_toggle_realtime", handle_widget_toggle_realtime},
        {"widget_toggle_topmost", handle_widget_toggle_topmost},
    };
    // Handled outside the table because its handler takes the further actions as an extra
    // argument, which the Handler signature has no room for.
    if (action.event == "widget_save_pending") {
      handle_widget_save_pending(action, further, deps);
      return;
    }
    auto it = handlers.find(action.event);
    if (it == handlers.end()) {
      log_info("Unknown widget action", {{"event", action.event}});
      return;
    }
    it->second(action, deps);
  };
}

}  // namespace quillet
