#include "core/save/save_contexts.h"

#include <stdexcept>

#include "core/log/logger.h"
#include "core/render/image_policy.h"
#include "core/runtime/save_dir.h"
#include "core/save/output_dispatch.h"

namespace quillet {

namespace {

const std::shared_ptr<const EditionProfile>& edition_of(const SaveContexts& contexts) {
  if (!contexts.edition) throw std::invalid_argument("save contexts without an edition profile");
  return contexts.edition;
}

}  // namespace

SaveContexts build_save_contexts(SaveContexts contexts) {
  if (!contexts.save_once) {
    contexts.save_once = [](SaveMode mode, const std::optional<Json>& pushed) {
      log_warning("Save requested but the save pipeline is not available",
                  {{"mode", save_mode_name(mode)}, {"pushed_snapshot", pushed.has_value()}});
      return false;
    };
  }
  return contexts;
}

BridgeContext make_bridge_context(const SaveContexts& contexts) {
  BridgeContext ctx;
  ctx.edition = edition_of(contexts);
  // This and the bridge state are plain pointers without ownership, null when absent. The shared
  // pointers in `contexts`, or other copies of them, must outlive the returned context.
  ctx.receiver = contexts.receiver.get();
  ctx.bridge_state = contexts.bridge_state.get();
  if (contexts.bridge_runtime) ctx.bridge_runtime = contexts.bridge_runtime;
  ctx.external_extension_mode = contexts.external_extension_mode;
  ctx.local_extension_dir = contexts.local_extension_dir;
  return ctx;
}

SaveContext make_save_context(const SaveContexts& contexts) {
  SaveContext save;
  save.edition = edition_of(contexts);
  save.default_save_directory = contexts.default_save_dir;
  // Holds its own copy of the default folder, so it stays valid after `contexts` is gone, and
  // determines the current folder anew at each call.
  save.current_save_dir = [dir = contexts.default_save_dir] { return current_save_dir(dir); };
  save.ensure_dir = [](const std::filesystem::path& dir) { ensure_dir(dir); };
  save.apply_image_embed_policy = [](std::vector<Message>& messages) { apply_image_embed_policy(messages); };
  save.record_saved_conversation = contexts.record_saved_conversation;
  return save;
}

}  // namespace quillet
