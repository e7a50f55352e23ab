#pragma once
// What the bridge operations of one save need (BridgeContext, built once by the main loop) and
// what one save attempt learns on the way (BridgeSaveSession, new for every save).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/extension_bridge.h"
#include "core/model/message.h"
#include "core/runtime/bridge_runtime.h"
#include "core/vendor/vendor_spec.h"
#include "platform/message_box.h"

namespace quillet {

class LocalReceiver;
class BufferManager;

/// @brief What the realtime dialog shows after each poll.
struct RealtimePollResult {
  int count = 0;
  std::string tail_role;
  std::string tail_text;  // trimmed, one line, at most 40 characters
};

using MessageBoxOperation = platform::MessageBoxOperation;
/// poll -> Save (true), Cancel (false) or window closed (absent)
using RealtimeDialogOperation = std::function<std::optional<bool>(std::function<RealtimePollResult()> poll)>;
using ScrollSnapDialogOperation = std::function<ScrollSnapResult(
    std::function<void()> request, std::function<std::optional<std::vector<Message>>()> collect)>;
using CrashBufferFactory = std::function<std::shared_ptr<BufferManager>()>;
using ConversationIdExtractor = std::function<std::optional<std::string>(const std::string& url)>;

struct BridgeContext {
  LocalReceiver* receiver = nullptr;             // absent: no receiver (not owned)
  ExtensionBridgeState* bridge_state = nullptr;  // not owned; used by one thread at a time
  std::shared_ptr<BridgeRuntime> bridge_runtime = std::make_shared<BridgeRuntime>();
  bool external_extension_mode = true;

  // Freshness and time limits (seconds).
  double bridge_runtime_max_age_seconds = 8.5;
  double bridge_action_max_age_seconds = 2.5;
  double realtime_bridge_request_timeout_seconds = 7.0;
  double extension_snapshot_timeout_seconds = 25.0;
  double status_wait_seconds = 6.0;
  double unsupported_page_retry_seconds = 3.0;
  double realtime_reuse_max_age_seconds = 3.0;
  double poll_interval_seconds = 0.15;

  std::string default_title;
  bool enable_synth_index_reset = false;

  std::function<void(const std::string& url)> persist_last_url;
  std::function<void(const std::string& url)> sync_last_url_from_page;
  MessageBoxOperation show_tk_messagebox;
  std::function<void()> show_bridge_extension_disabled_dialog;
  std::function<void()> show_extension_setup_guide_if_needed;
  ScrollSnapDialogOperation show_scroll_snap_dialog;
  RealtimeDialogOperation show_realtime_dialog;
  std::function<std::vector<Message>(const MessageBatches&)> merge_scroll_snap_batches;
  std::function<bool(const std::string& url)> is_restorable_chat_url;
  std::function<std::optional<std::filesystem::path>()> default_local_extension_dir;
  std::function<bool()> profile_has_installed_bridge_extension;
  std::function<std::optional<std::filesystem::path>()> local_extension_dir;
  std::function<bool(bool refresh, std::optional<double> max_age)> bridge_extension_runtime_ready;
};

/// @brief The context with the edition's values and operations; `receiver` and `bridge_state` are
/// set by the caller. Operations the record lacks do nothing visible.
BridgeContext make_bridge_context(const VendorSpec& vendor, LocalReceiver* receiver,
                                  ExtensionBridgeState* bridge_state, bool external_extension_mode);

struct BridgeSaveSession {
  std::optional<SnapshotPayload> snapshot_payload;
  std::optional<std::string> snapshot_floor_received_at;
  std::string last_logged_bridge_status_key;
  bool external_status_retry_attempted = false;
  bool bridge_ready_for_prompt = false;
  double bridge_ready_last_seen_monotonic = 0.0;
};

}  // namespace quillet
