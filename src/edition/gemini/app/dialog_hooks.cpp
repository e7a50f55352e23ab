#include "edition/gemini/app/dialog_hooks.h"

#include <QApplication>
#include <QThread>

#include "common/env.h"
#include "core/browser/chrome_process.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/save/recovery.h"
#include "core/save/save_orchestration.h"
#include "core/save/save_worker.h"
#include "core/settings/settings_store.h"
#include "ui/capture_dialogs.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/native_message_box.h"
#include "ui/recovery_dialog.h"
#include "ui/save_progress_dialogs.h"
#include "ui/title_confirm_dialog.h"
#include "ui/title_tags.h"

namespace quillet::gemini {

namespace {

// Settings hooks run on the thread that changed the setting; windows are touched on the main one.
void on_main_thread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread())
    work();
  else
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool browser_running() { return browser_alive(); }

void fill_vendor_dialogs(GeminiVendorOps& ops) {
  if (!ops.show_pdf_dependency_warning)
    ops.show_pdf_dependency_warning = [] {
      // No PDF support installer exists in this build: "yes" only closes the question.
      ui::show_pdf_dependency_warning({});
    };
  if (!ops.show_realtime_dialog)
    ops.show_realtime_dialog = [](std::function<RealtimePollResult()> poll) {
      return ui::show_realtime_dialog([poll] {
        const RealtimePollResult r = poll();
        return ui::RealtimeProgress{r.count, r.tail_role, r.tail_text};
      });
    };
  if (!ops.show_scroll_snap_dialog)
    ops.show_scroll_snap_dialog = [](std::function<void()> request,
                                     std::function<std::optional<std::vector<Message>>()> collect) {
      ui::ScrollSnapAnswer answer = ui::show_scroll_snap_dialog(std::move(request), std::move(collect));
      return ScrollSnapResult{std::move(answer.batches), answer.ok};
    };
  if (!ops.show_save_complete_notice)
    ops.show_save_complete_notice = [] { ui::show_save_complete_notice({browser_running}); };
  if (!ops.confirm_title_prompt)
    ops.confirm_title_prompt = [](const std::string& preview, std::optional<int> count, std::optional<int> captured,
                                  std::optional<int> total) {
      ui::TitlePromptRequest request;
      request.preview_title = preview;
      request.message_count = count;
      request.captured_images = captured;
      request.total_images = total;
      request.browser_alive = browser_running;
      const ui::TitlePromptAnswer answer = ui::confirm_title_prompt(std::move(request));
      return TitlePromptResult{answer.ok, answer.title};
    };
  if (!ops.get_last_selected_tags_formatted)
    ops.get_last_selected_tags_formatted = ui::get_last_selected_tags_formatted;
}

void install_settings_hooks() {
  set_settings_change_hook("QUILLET_TTK_THEME", [](const Json& value) {
    const std::string theme = value.is_string() ? value.get<std::string>() : std::string();
    on_main_thread([theme] { ui::apply_theme_to_all_windows(theme); });
  });
  set_settings_change_hook("DIALOG_TOPMOST", [](const Json& value) {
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
  auto previous = hooks.complete_vendor_ops;
  hooks.complete_vendor_ops = [previous](GeminiVendorOps& ops) {
    if (previous) previous(ops);
    fill_vendor_dialogs(ops);
  };
  if (!hooks.lift_all_dialog_roots) hooks.lift_all_dialog_roots = ui::lift_all_dialog_roots;
  if (!hooks.apply_topmost_to_all) hooks.apply_topmost_to_all = ui::apply_topmost_to_all;
  if (!hooks.show_save_pending_dialog)
    hooks.show_save_pending_dialog = [](std::function<std::vector<WidgetAction>()> drain,
                                        const std::vector<WidgetAction>& initial, int timeout_ms, int min_show_ms) {
      return wait_for_save_open(drain, initial, timeout_ms, min_show_ms, ui::make_save_pending_window());
    };
  if (!hooks.make_save_once)
    hooks.make_save_once = [](const SaveContexts& contexts) {
      SavePipelineWiring wiring;
      static_cast<SaveContexts&>(wiring) = contexts;
      wiring.spinner = ui::make_spinner_operations();
      return SaveOnceOperation(make_save_once_for_run(wiring));
    };
  if (!hooks.set_widget_poll_context)
    hooks.set_widget_poll_context = [](std::shared_ptr<LocalReceiver> receiver) {
      ui::WidgetPollContext context;
      if (receiver) {
        context.drain = [receiver] { return receiver->drain_widget_actions(); };
        context.toggle_topmost = [receiver](const WidgetAction& action) {
          WidgetDispatchDeps deps;
          deps.apply_topmost_to_all = ui::apply_topmost_to_all;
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
