#pragma once
// What the bridge operations of one save read (SnapshotSource, built once for the run) and what one
// save attempt learns on the way (BridgeSaveSession, new for every save).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/extension_bridge.h"
#include "core/edition_profile/edition_profile.h"
#include "core/runtime/bridge_runtime.h"

namespace quillet {

class LocalReceiver;
class BufferManager;

using CrashBufferFactory = std::function<std::shared_ptr<BufferManager>()>;
using ConversationIdExtractor = std::function<std::optional<std::string>(const std::string& url)>;

struct SnapshotSource {
  /// Values, limits, dialogs and URL rules; shared by every save of the run.
  std::shared_ptr<const EditionProfile> edition = std::make_shared<const EditionProfile>();
  LocalReceiver* receiver = nullptr;             // absent: no receiver (not owned)
  ExtensionBridgeState* bridge_state = nullptr;  // not owned; used by one thread at a time
  std::shared_ptr<BridgeRuntime> bridge_runtime = std::make_shared<BridgeRuntime>();
  bool external_extension_mode = true;
  /// The unpacked extension folder the user configured, when there is one.
  std::optional<std::filesystem::path> local_extension_dir;

  const EditionLimits& limits() const { return edition->limits; }
  const Dialogs& dialogs() const { return edition->dialogs; }
};

struct BridgeSaveSession {
  std::optional<SnapshotPayload> snapshot_payload;
  std::optional<std::string> snapshot_floor_received_at;
  std::string last_logged_bridge_status_key;
  bool external_status_retry_attempted = false;
  bool bridge_ready_for_prompt = false;
  double bridge_ready_last_seen_monotonic = 0.0;
};

}  // namespace quillet
