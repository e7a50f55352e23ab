#pragma once
// What every dialog window shares: the own-root set-up (theme, title, topmost, registry), the
// live-dialog registry with its topmost policy, bringing a dialog to the front, the native title
// bar, the window icon, drag-to-move, and polling the extension's widget buttons while a dialog
// holds the main thread.
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "core/main_loop/widget_dispatch.h"

class QWidget;
class QTimer;

namespace quillet::ui {

/// @brief DIALOG_TOPMOST of the settings; true when absent or unreadable.
bool get_dialog_topmost();

/// @brief Adds a dialog root; the registry holds it weakly and forgets it when it is destroyed.
void register_dialog_root(QWidget* root);
/// @brief The live registered roots, in registration order.
std::vector<QWidget*> live_dialog_roots();

/// @brief Sets or clears "stay on top" without losing the window's visibility.
void set_window_topmost(QWidget* window, bool topmost);
/// @brief The value on every live root: those without a parent first, then the child windows,
/// which are raised again so that none ends up below its parent.
void apply_topmost_to_all(bool topmost);
/// @brief Raises and focuses a dialog that was just shown; it is topmost for 50 ms even when
/// DIALOG_TOPMOST is off, so that it comes in front of the browser.
void force_dialog_initial_front(QWidget* root);
/// @brief Brings every live dialog to the front (a widget button pressed while a dialog waits).
void lift_all_dialog_roots();

/// @brief Title from the translation table, "[TEST] " prefix in test mode.
void set_dialog_title(QWidget* window, const std::string& title);
/// @brief After showing: the dark or light native title bar of the window's theme.
void apply_title_bar(QWidget* window);
/// @brief "Icon.ico" beside the executable becomes the window icon when it exists.
void set_window_icon_now(QWidget* window);
/// @brief 50 ms later, "Icon.ico" beside the executable becomes the window icon when it exists.
void set_window_icon_delayed(QWidget* window, int delay_ms = 50);
/// @brief A press of the first mouse button on a non-interactive part of the window moves it.
void enable_drag_move(QWidget* window);

/// @brief The own-root set-up of a new dialog window: theme, title, topmost from the setting,
/// registry.
void prepare_own_root(QWidget* window, const std::string& title);
/// @brief Shows a dialog window, sets its title bar and brings it to the front.
void show_dialog_window(QWidget* window);

// ---- Widget polling while a dialog is modal ----------------------------------------------------

struct WidgetPollContext {
  std::function<std::vector<WidgetAction>()> drain;         // the receiver's drain_widget_actions
  std::function<void(const WidgetAction&)> toggle_topmost;  // the widget's pin button
};
/// @brief Set once by the run; empty members make the poll do nothing.
void set_widget_poll_context(WidgetPollContext context);
/// @brief The pin toggle runs at once; any other action only lifts the dialogs and is dropped.
void dispatch_widget_action_in_dialog(const WidgetAction& action);
/// @brief Drains the receiver every `interval_ms` while the root lives; the timer dies with it.
QTimer* start_dialog_widget_poll(QWidget* root, int interval_ms = 100);
void stop_dialog_widget_poll(QTimer* poll);

}  // namespace quillet::ui
