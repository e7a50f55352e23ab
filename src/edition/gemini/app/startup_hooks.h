#pragma once
// The places where features that are wired in separately (the update check, the import routes,
// the save orchestration, the dialogs of the save pipeline) join start-up and the
// main loop. An empty member is a feature this build does not have yet: the step is skipped.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/save/save_contexts.h"
#include "core/main_loop/widget_dispatch.h"
#include "edition/gemini/app/edition_profile.h"

namespace quillet {
class LocalReceiver;
}

namespace quillet::gemini {

struct StartupHooks {
  /// The opt-in update check, without an owner window.
  std::function<void()> startup_update_check;
  /// Fills the dialog and renderer operations of the EditionProfile.
  std::function<void(GeminiProfileOps& ops)> complete_profile_ops;
  /// Mounts the import routes on the receiver; answers the main-thread pump run at each pass.
  std::function<std::function<void()>(const SaveContexts& contexts, const EditionProfile& edition)> mount_import_routes;
  /// The save orchestration over the contexts of the run.
  std::function<SaveOnceOperation(const SaveContexts& contexts)> make_save_once;
  /// Dialog operations of the widget dispatcher.
  std::function<void()> lift_all_dialog_roots;
  std::function<void(bool topmost)> apply_topmost_to_all;
  std::function<SavePendingResult(std::function<std::vector<WidgetAction>()> drain,
                                  const std::vector<WidgetAction>& initial_actions, int timeout_ms, int min_show_ms)>
      show_save_pending_dialog;
  /// Gives the receiver to the widget polling of open dialogs.
  std::function<void(std::shared_ptr<LocalReceiver> receiver)> set_widget_poll_context;
};

/// @brief The process-wide hooks; fill them before `main` runs start-up.
StartupHooks& startup_hooks();

}  // namespace quillet::gemini
