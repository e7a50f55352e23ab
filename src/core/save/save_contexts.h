#pragma once
// What the save pipeline works with, assembled once before the main loop starts.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "core/save/save_mode.h"
#include "core/runtime/bridge_runtime.h"
#include "core/edition_profile/edition_profile.h"

namespace quillet {

class LocalReceiver;
class ExtensionBridgeState;

/// @brief The save orchestration: mode and optional pushed snapshot -> true when files were written.
using SaveOnceOperation = std::function<bool(SaveMode mode, const std::optional<Json>& pushed_snapshot)>;

/// @brief The dependencies of one save, shared by every save of the run.
struct SaveContexts {
  // The bridge side: where snapshots come from.
  std::shared_ptr<LocalReceiver> receiver;  // absent without a receiver
  std::shared_ptr<ExtensionBridgeState> bridge_state;
  std::shared_ptr<BridgeRuntime> bridge_runtime;
  bool external_extension_mode = false;
  std::optional<std::filesystem::path> local_extension_dir;
  // The save side: where files go and what writes them.
  std::shared_ptr<const EditionProfile> edition;
  std::string fallback_url;
  std::string user_data_dir;
  std::string profile_dir;
  std::filesystem::path default_save_dir;
  /// Runs one save; empty until the save pipeline is plugged in (see `build_save_contexts`).
  SaveOnceOperation save_once;
};

/// @brief Completes `contexts`: an empty `save_once` becomes an operation that logs that saving is not
/// available and answers false, so a widget press never fails silently.
SaveContexts build_save_contexts(SaveContexts contexts);

}  // namespace quillet
