#pragma once
// What the save pipeline works with: the run's services, assembled once before the main loop
// starts, and the two views one save takes of them: where snapshots come from (`SnapshotSource`) and
// where files go (`SaveDestination`).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "core/runtime/bridge_runtime.h"
#include "core/save/save_mode.h"
#include "core/save/snapshot_source.h"

namespace quillet {

class LocalReceiver;
class ExtensionBridgeState;

/// @brief What the import ledger keeps of one saved conversation.
struct SavedConversationRecord {
  std::filesystem::path save_dir;
  std::string edition_name;
  std::string conversation_id;
  std::string basename;
  std::vector<std::filesystem::path> paths;
  int captured_turns = 0;
  std::optional<int> known_turns;  // the turns the page had loaded, when known
};

/// @brief The dependencies of every save of the run.
struct SaveServices {
  std::shared_ptr<const EditionProfile> edition = std::make_shared<const EditionProfile>();
  // The bridge side: where snapshots come from.
  std::shared_ptr<LocalReceiver> receiver;  // absent without a receiver
  std::shared_ptr<ExtensionBridgeState> bridge_state;
  std::shared_ptr<BridgeRuntime> bridge_runtime;
  bool external_extension_mode = false;
  std::optional<std::filesystem::path> local_extension_dir;
  // The file side: where files go and who hears of them.
  std::filesystem::path default_save_dir;
  /// The import ledger's record operation; empty until the ledger exists.
  std::function<void(const SavedConversationRecord&)> record_saved_conversation;
  /// Runs one save; empty until the save pipeline is plugged in (see `complete_save_services`).
  SaveOnceOperation save_once;
};

/// @brief Completes `services`: an empty `save_once` becomes an operation that logs that saving is not
/// available and answers false, so a widget press never fails silently.
SaveServices complete_save_services(SaveServices services);

/// @brief The file side of one save: where files go, the settings it reads, the ledger.
struct SaveDestination {
  std::shared_ptr<const EditionProfile> edition = std::make_shared<const EditionProfile>();
  std::filesystem::path default_save_directory;
  std::function<std::filesystem::path()> current_save_dir;  // default: the settings' save folder
  std::function<void(const std::filesystem::path&)> ensure_dir;
  /// Default: the policy the save's settings snapshot names.
  std::function<void(std::vector<Message>&, const Json& settings)> apply_image_embed_policy;
  std::function<Json()> load_settings;  // default: the settings store
  std::function<void(const SavedConversationRecord&)> record_saved_conversation;
};

/// @brief The bridge side of the run's saves; it points at the receiver and the bridge state of
/// `services`, which must outlive it.
SnapshotSource make_snapshot_source(const SaveServices& services);
/// @brief The file side of the run's saves, with the program's own folder, settings and image rules.
SaveDestination make_save_destination(const SaveServices& services);

}  // namespace quillet
