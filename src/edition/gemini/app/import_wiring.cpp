#include "edition/gemini/app/import_wiring.h"

#include <cstdlib>

#include "core/import/import_routes.h"
#include "core/import/launcher.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/settings/settings_store.h"
#include "platform/default_browser.h"
#include "ui/pick_zip_dialog.h"

namespace quillet::gemini {

namespace {

/// The one queue of main-thread calls of the import page.
MainThreadQueue& import_queue() {
  static MainThreadQueue queue;
  return queue;
}

/// The archive chooser; a test installation may script it with QUILLET_TEST_PICK_ZIP (a path, or
/// empty for a cancelled choice), since no test can click through a file dialog.
std::string pick_zip() {
  if (is_test_mode())
    if (const char* scripted = std::getenv("QUILLET_TEST_PICK_ZIP")) return scripted;
  return ui::pick_zip_dialog();
}

/// Builds the import context and mounts its routes; answers the main loop's per-pass operation, or
/// nothing without a receiver.
std::function<void()> setup_import_addon(const SaveServices& services) {
  const std::shared_ptr<LocalReceiver>& receiver = services.receiver;
  if (!receiver) return {};
  auto ctx = std::make_shared<ImportServer>();
  ctx->destination = make_save_destination(services);
  ctx->token = receiver->token();
  ctx->expected_kind = ExportKind::takeout;
  ctx->call_on_main = [](MainThreadQueue::Work work, std::chrono::milliseconds wait) {
    return import_queue().submit(std::move(work), wait);
  };
  if (const auto& show = services.edition->dialogs.show_settings_panel) ctx->open_settings = [show] { show(); };
  ctx->pick_zip = pick_zip;
  ctx->open_folder = [](const std::filesystem::path& folder, std::string& error) {
    return platform::open_folder(folder, error);
  };
  ctx->handoff = handoff;
  add_import_routes(*receiver, ctx);
  // The main loop's per-pass hook: queued window work first, then the idle-exit rule.
  return [ctx, runtime = services.bridge_runtime] {
    import_queue().pump(4);
    check_import_idle_exit(*ctx, runtime.get());
  };
}

}  // namespace

void install_import_hooks(StartupHooks& hooks) {
  if (hooks.mount_import_routes) return;
  hooks.mount_import_routes = [](const SaveServices& services) { return setup_import_addon(services); };
}

}  // namespace quillet::gemini
