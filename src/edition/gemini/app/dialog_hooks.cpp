/*
 * Connects setting changes, recovery and widget polling to the windows they affect.
 * `install_dialog_hooks` fills the polling hook only when the table has none, but sets the
 * recovery and settings hooks on each call. Setting changes go through `on_main_thread`, since
 * they may arrive on another thread.
 */
#include "edition/gemini/app/dialog_hooks.h"

#include <QApplication>
#include <QThread>

#include "common/env.h"
#include "core/log/logger.h"
#include "core/main_loop/widget_dispatch.h"
#include "core/receiver/local_receiver.h"
#include "core/save/recovery.h"
#include "core/settings/settings_store.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/native_message_box.h"
#include "ui/recovery_dialog.h"

namespace quillet::gemini {

namespace {

// Settings hooks run on the thread that changed the setting; windows are touched on the main one.
void on_main_thread(std::function<void()> work) {
  // Without an application object there are no windows to update, so the work is dropped. From
  // another thread it is queued and the caller does not wait, so `work` must own its data; the
  // callers capture copies.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread())
    work();
  else
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void install_settings_hooks() {
  set_settings_change_hook("QUILLET_TTK_THEME", [](const Json& value) {
    const std::string theme = value.is_string() ? value.get<std::string>() : std::string();
    on_main_thread([theme] { ui::apply_theme_to_all_windows(theme); });
  });
  set_settings_change_hook("DIALOG_TOPMOST", [](const Json& value) {
    // Accepts a boolean or a text form of one; any other type, such as a number or null, counts as
    // off.
    const bool on = value.is_boolean() ? value.get<bool>() : value.is_string() && text_truthy(value.get<std::string>());
    on_main_thread([on] { ui::apply_topmost_to_all(on); });
  });
}

void install_recovery_windows() {
  set_recovery_dialog([](const BufferManager& manager, void* parent) {
    return ui::show_recovery_dialog(manager, static_cast<QWidget*>(parent));
  });
  // The toolkit's top-most box; without a display it is logged instead of waiting for nobody.
  set_recovery_notice([](void*, const std::string& title, const std::string& body) {
    ui::show_tk_messagebox(platform::MessageKind::info, title, body);
  });
}

}  // namespace

void install_dialog_hooks(StartupHooks& hooks) {
  if (!hooks.set_widget_poll_context)
    hooks.set_widget_poll_context = [](const std::shared_ptr<LocalReceiver>& receiver) {
      // A null receiver still sets a context, with both callbacks empty. Otherwise the callbacks
      // share ownership, so the receiver lives as long as they do.
      ui::WidgetPollContext context;
      if (receiver) {
        context.drain = [receiver] { return receiver->drain_widget_actions(); };
        context.toggle_topmost = [receiver](const WidgetAction& action) {
          WidgetDispatchDeps deps;
          deps.dialogs.apply_topmost_to_all = ui::apply_topmost_to_all;
          deps.merge_widget_state = [receiver](const Json& partial) { receiver->set_widget_state(partial); };
          handle_widget_toggle_topmost(action, deps);
        };
      }
      ui::set_widget_poll_context(std::move(context));
    };
  install_recovery_windows();
  install_settings_hooks();
}

}  // namespace quillet::gemini
