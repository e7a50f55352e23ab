/*
 * Gives the start-up hooks their default save operations, each only where the member is still
 * empty, so a hook set earlier stays in place. The first default builds a save-once operation from
 * the run's contexts and passes each saved conversation on to the import ledger. The second waits
 * for a save to open with a window object on which only the callback for other actions is set.
 */
#include "edition/gemini/app/save_pipeline_hooks.h"

#include "common/text.h"
#include "core/import/import_ledger.h"
#include "core/save/save_orchestration.h"
#include "core/save/save_worker.h"

namespace quillet::gemini {

void install_save_pipeline_hooks(StartupHooks& hooks) {
  if (!hooks.make_save_once) {
    hooks.make_save_once = [](const SaveContexts& contexts) {
      SavePipelineWiring wiring;
      // Assigns only the base part, so the wiring's own callbacks are set separately below.
      static_cast<SaveContexts&>(wiring) = contexts;
      wiring.record_saved_conversation = [](const SavedConversationRecord& r) {
        record_saved_conversation(r.save_dir, r.vendor_name, r.conversation_id, r.basename, r.paths);
      };
      return SaveOnceOperation(make_save_once_for_run(wiring));
    };
  }
  if (!hooks.show_save_pending_dialog) {
    // Until the save-pending window exists the wait keeps its timing without one; the pin button
    // still flips DIALOG_TOPMOST while it waits.
    hooks.show_save_pending_dialog = [](std::function<std::vector<WidgetAction>()> drain,
                                        const std::vector<WidgetAction>& initial, int timeout_ms, int min_show_ms) {
      SavePendingWindowOperations window;
      window.on_other_action = [](const WidgetAction& action) {
        // Trimming and lower-casing let differently written event names match; other events are
        // ignored.
        if (ascii_lower(trim(action.event)) == "widget_toggle_topmost") handle_widget_toggle_topmost(action, {});
      };
      return wait_for_save_open(drain, initial, timeout_ms, min_show_ms, window);
    };
  }
}

}  // namespace quillet::gemini
