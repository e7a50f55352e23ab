#pragma once
// The places where features that are wired in separately (the update check, the import routes,
// the dialog polling) join start-up and the main loop. An empty member is a feature this build
// does not have yet: the step is skipped. Dialogs join in `dialogs.h`, renderers in `renderers.h`.
#include <functional>
#include <memory>

#include "core/save/save_services.h"

namespace quillet {
class LocalReceiver;
}

namespace quillet::gemini {

struct StartupHooks {
  /// The opt-in update check, without an owner window.
  std::function<void()> startup_update_check;
  /// Mounts the import routes on the receiver; answers the main-thread pump run at each pass.
  std::function<std::function<void()>(const SaveServices& services)> mount_import_routes;
  /// Gives the receiver to the widget polling of open dialogs.
  std::function<void(std::shared_ptr<LocalReceiver> receiver)> set_widget_poll_context;
};

/// @brief The process-wide hooks; fill them before `main` runs start-up.
StartupHooks& startup_hooks();

}  // namespace quillet::gemini
