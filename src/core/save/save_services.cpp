/*
 * Turns the run's services into the two views a save works with, and supplies a fallback when no
 * save operation is plugged in. Both views share ownership of the edition profile and refuse
 * services without one. The snapshot view borrows the receiver and bridge state as raw pointers,
 * while the destination view wraps the program's folder and image functions.
 */
#include "core/save/save_services.h"

#include <stdexcept>

#include "core/log/logger.h"
#include "core/render/image_policy.h"
#include "core/render/render_settings.h"
#include "core/runtime/save_dir.h"
#include "core/save/output_dispatch.h"

namespace quillet {

namespace {

// The member starts with a default profile, so the throw is reached only after someone set it to
// null.
const std::shared_ptr<const EditionProfile>& edition_of(const SaveServices& services) {
  if (!services.edition) throw std::invalid_argument("save services without an edition profile");
  return services.edition;
}

}  // namespace

SaveServices complete_save_services(SaveServices services) {
  if (!services.save_once) {
    services.save_once = [](SaveMode mode, const std::optional<Json>& pushed) {
      log_warning("Save requested but the save pipeline is not available",
                  {{"mode", save_mode_name(mode)}, {"pushed_snapshot", pushed.has_value()}});
      return false;
    };
  }
  return services;
}

SnapshotSource make_snapshot_source(const SaveServices& services) {
  SnapshotSource ctx;
  ctx.edition = edition_of(services);
  ctx.receiver = services.receiver.get();
  ctx.bridge_state = services.bridge_state.get();
  // A null runtime leaves the value that SnapshotSource starts with.
  if (services.bridge_runtime) ctx.bridge_runtime = services.bridge_runtime;
  ctx.external_extension_mode = services.external_extension_mode;
  ctx.local_extension_dir = services.local_extension_dir;
  return ctx;
}

SaveDestination make_save_destination(const SaveServices& services) {
  SaveDestination save;
  save.edition = edition_of(services);
  save.default_save_directory = services.default_save_dir;
  // Captures the folder by value, so the operation needs no live `services`, and looks up the
  // current folder anew at each call.
  save.current_save_dir = [dir = services.default_save_dir] { return current_save_dir(dir); };
  save.ensure_dir = [](const std::filesystem::path& dir) { ensure_dir(dir); };
  save.apply_image_embed_policy = [](std::vector<Message>& messages, const Json& settings) {
    apply_image_embed_policy(messages, image_embed_mode(settings));
  };
  // Copied now: a ledger operation set in `services` later does not reach this destination.
  save.record_saved_conversation = services.record_saved_conversation;
  return save;
}

}  // namespace quillet
