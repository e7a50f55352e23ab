#include "edition/gemini/app/import_wiring.h"

#include "core/import/import_router_mount.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "ui/pick_zip_dialog.h"

namespace quillet::gemini {

namespace {

/// The one queue of main-thread calls of the import page.
MainThreadQueue& import_queue() {
  static MainThreadQueue queue;
  return queue;
}

}  // namespace

void install_import_hooks(StartupHooks& hooks) {
  if (hooks.mount_import_routes) return;
  hooks.mount_import_routes = [](const SaveContexts& contexts, const VendorSpec& vendor) -> std::function<void()> {
    if (!contexts.receiver) return {};
    auto ctx = std::make_shared<ImportServerContext>();
    ctx->vendor_spec = std::make_shared<const VendorSpec>(vendor);
    ctx->save_ctx = make_save_context(vendor, contexts.default_save_dir);
    ctx->token = contexts.receiver->token();
    ctx->port = contexts.receiver->port();
    ctx->expected_kind = ExportKind::gemini;
    ctx->call_on_main = [](MainThreadQueue::Work work, std::chrono::milliseconds wait) {
      return import_queue().submit(std::move(work), wait);
    };
    if (vendor.show_settings_panel) ctx->open_settings = [fn = vendor.show_settings_panel] { fn(); };
    ctx->pick_zip = [] { return ui::pick_zip_dialog(); };
    mount_import_router(*contexts.receiver, ctx);
    return [ctx, runtime = contexts.bridge_runtime] {
      import_queue().pump(4);
      check_import_idle_exit(*ctx, runtime.get());
    };
  };
}

}  // namespace quillet::gemini
