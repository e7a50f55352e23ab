#pragma once
// The small steps that every way of acquiring a snapshot shares: guarded calls, the clock, the
// receiver drain, queued commands and the boxes that explain a refusal.
#include <optional>
#include <string>

#include "common/json.h"
#include "core/log/logger.h"
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief Runs `step`; a failure is logged as `what` and the acquisition goes on.
template <typename F>
void guarded(const char* what, F&& step) {
  try {
    step();
  } catch (...) {
    log_swallowed_exception(what);
  }
}

double monotonic_seconds();
/// @brief Sleeps the poll interval of the edition's limits.
void poll_sleep(const SnapshotSource& ctx);
/// @brief Moves what the receiver holds into the bridge state; nothing without either.
void drain_receiver(const SnapshotSource& ctx);
/// @brief Queues a command for the extension; false without a receiver or when it failed (logged).
bool enqueue_command(const SnapshotSource& ctx, const std::string& command, const Json& payload = Json::object());

/// Commands queued for the extension.
inline constexpr const char* kCaptureSnapshotCommand = "capture_snapshot";
inline constexpr const char* kCaptureSnapshotQuickCommand = "capture_snapshot_quick";
inline constexpr const char* kGetRealtimeBufferCommand = "get_realtime_buffer";
inline constexpr const char* kGetDomMessagesCommand = "get_dom_messages";
inline constexpr const char* kStartRealtimeCaptureCommand = "start_realtime_capture";
inline constexpr const char* kStopRealtimeCaptureCommand = "stop_realtime_capture";

/// @brief Page states in which the page shows no conversation at all.
bool is_no_chat_state(const std::string& state);
/// @brief A page that shows no conversation that could be saved: a state without one, or an
/// address the edition cannot reopen in any state but "ready".
bool shows_no_restorable_chat(const SnapshotSource& ctx, const std::string& state, const std::string& url);

/// @brief An information box titled "Quillet" through the edition's dialogs.
void show_bridge_box(const SnapshotSource& ctx, platform::MessageKind kind, const std::string& body);
void show_human_check(const SnapshotSource& ctx);
void show_no_chat_selected(const SnapshotSource& ctx);
void show_snapshot_unavailable(const SnapshotSource& ctx);
/// @brief The edition's notice that the extension does not answer.
void show_bridge_disabled(const SnapshotSource& ctx);

/// @brief Whether the page was still writing its last answer when it read the snapshot.
bool snapshot_answer_in_progress(const SnapshotPayload& snapshot);

/// @brief An empty snapshot received now, as if the event `event_name` had brought it.
SnapshotPayload synthetic_snapshot(const std::string& event_name);
std::optional<std::string> trimmed_or_absent(const std::string& text);

}  // namespace quillet
