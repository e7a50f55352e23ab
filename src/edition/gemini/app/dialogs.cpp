/*
 * Fills the `Dialogs` table through which the rest of the program opens windows, so that callers
 * need not use the `ui` types. The functions above `gemini_dialogs` are adapters: they turn
 * arguments and callback results into the `ui` structures and turn answers back. Where a dialog
 * matches the table's signature, the `ui` function is stored directly. Values that can change
 * during a run, such as the saved files or recovery callbacks, are read when a window opens, not
 * when the table is built.
 */
#include "edition/gemini/app/dialogs.h"

#include <vector>

#include "core/browser/chrome_process.h"
#include "core/save/recovery.h"
#include "core/save/save_orchestration.h"
#include "core/save/save_worker.h"
#include "core/update/pdf_support.h"
#include "edition/gemini/app/startup_recovery.h"
#include "edition/gemini/dialogs/extension_guides.h"
#include "ui/capture_dialogs.h"
#include "ui/dialog_roots.h"
#include "ui/native_message_box.h"
#include "ui/save_progress_dialogs.h"
#include "ui/settings/settings_window.h"
#include "ui/title_confirm_dialog.h"
#include "ui/title_tags.h"

namespace quillet::gemini {

namespace {

bool browser_running() { return browser_alive(); }

// Wraps `poll` so that each result is copied field by field into the window's own type. Both
// callbacks are moved into the dialog call, which leaves this function's parameters spent.
std::optional<bool> realtime_window(std::function<RealtimePollResult()> poll, std::function<void()> turn_journal_on) {
  return ui::show_realtime_dialog(
      [poll = std::move(poll)] {
        const RealtimePollResult r = poll();
        return ui::RealtimeProgress{r.count, r.tail_role, r.tail_text, r.answer_in_progress, r.journal_on};
      },
      {}, std::move(turn_journal_on));
}

bool scroll_snap_window(std::function<void()> request, std::function<std::optional<ScrollSnapProgress>()> collect) {
  return ui::show_scroll_snap_dialog(std::move(request),
                                     [collect = std::move(collect)]() -> std::optional<ui::ScrollSnapCount> {
                                       // An empty answer is passed on as empty, which keeps
                                       // "nothing to report" apart from a report of zero captured.
                                       auto progress = collect();
                                       if (!progress) return std::nullopt;
                                       return ui::ScrollSnapCount{progress->captured, progress->top_reached};
                                     });
}

// The counts stay optional all the way, so an unknown number reaches the dialog as absent and not
// as 0. The browser check is handed over as a function, which lets the dialog ask while it is
// open.
TitlePromptResult title_window(const std::string& preview, std::optional<int> count, std::optional<int> captured,
                               std::optional<int> total) {
  ui::TitlePromptRequest request;
  request.preview_title = preview;
  request.message_count = count;
  request.captured_images = captured;
  request.total_images = total;
  request.browser_alive = browser_running;
  const ui::TitlePromptAnswer answer = ui::confirm_title_prompt(std::move(request));
  return TitlePromptResult{answer.ok, answer.title};
}

// The waiting is done by `wait_for_save_open`; this only supplies the window it drives. The drain
// function, the actions already taken and both time limits pass through unchanged.
SavePendingResult save_pending_window(const std::function<std::vector<WidgetAction>()>& drain,
                                      const std::vector<WidgetAction>& initial, int timeout_ms, int min_show_ms) {
  return wait_for_save_open(drain, initial, timeout_ms, min_show_ms, ui::make_save_pending_window());
}

// Builds a new configuration for each opening, with this edition's choice of options. The PDF
// entries are functions, so the panel can check for support or install it when needed.
bool settings_window() {
  ui::DialogConfig config;
  config.include_project_subfolder = true;
  config.include_group_chat_subfolder = false;
  config.include_code_chat_subfolder = false;
  config.tag_apply_to_body_title_default = false;
  config.stage_format_as_list = true;
  config.include_project_title = true;
  config.has_pdf_support_fn = [] { return update::has_pdf_support(); };
  config.install_pdf_support_fn = [] { return update::install_pdf_support(); };
  config.recovery_platform = RECOVERY_PLATFORM;
  // Read at each opening, so the panel gets the callbacks that start-up installed even if this
  // table was built earlier.
  const RecoveryCallbacks recovery = installed_recovery_callbacks();
  config.recovery_save_fn = recovery.save_fn;
  config.recovery_log_fn = recovery.log_fn;
  return ui::show_settings_panel(std::move(config));
}

}  // namespace

// Holds no state of its own: the entries are plain functions or lambdas without captures, apart
// from the spinner operations that `ui` makes.
Dialogs gemini_dialogs() {
  Dialogs dialogs;
  dialogs.show_tk_messagebox = ui::show_tk_messagebox;
  dialogs.show_bridge_extension_disabled_dialog = [] { show_bridge_extension_disabled_dialog(); };
  dialogs.show_pdf_dependency_warning = [] {
    ui::show_pdf_dependency_warning([] { return update::install_pdf_support(); });
  };
  dialogs.show_save_complete_notice = [](const std::string& turns_text) {
    ui::SaveCompleteNoticeOptions options;
    options.browser_alive = browser_running;
    // Looked up when the notice is shown, so one table serves every later save with the folder of
    // its own files.
    options.saved_folder = common_folder_of(last_saved_files());
    options.detail = turns_text;
    ui::show_save_complete_notice(options);
  };
  dialogs.confirm_title_prompt = title_window;
  dialogs.get_last_selected_tags_formatted = ui::get_last_selected_tags_formatted;
  dialogs.show_realtime_dialog = realtime_window;
  dialogs.show_scroll_snap_dialog = scroll_snap_window;
  dialogs.show_save_pending_dialog = save_pending_window;
  dialogs.spinner = ui::make_spinner_operations();
  dialogs.show_settings_panel = settings_window;
  dialogs.lift_all_dialog_roots = ui::lift_all_dialog_roots;
  dialogs.apply_topmost_to_all = ui::apply_topmost_to_all;
  return dialogs;
}

}  // namespace quillet::gemini
