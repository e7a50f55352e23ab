#pragma once
// Obtaining the one conversation snapshot a save works on: the pushed snapshot of the widget, a
// snapshot pulled from the extension, the merged batches of a scroll-snap capture, or the freshest
// snapshot of a realtime capture (`realtime_capture.h`, `scroll_snap_capture.h`). Every wait polls
// the bridge state; none sleeps on the receiver. Time limits come from the edition's profile.
#include <optional>
#include <string>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "core/save/bridge_context.h"
#include "core/save/save_mode.h"

namespace quillet {

/// Commands queued for the extension.
inline constexpr const char* kCaptureSnapshotCommand = "capture_snapshot";
inline constexpr const char* kCaptureSnapshotQuickCommand = "capture_snapshot_quick";
inline constexpr const char* kGetRealtimeBufferCommand = "get_realtime_buffer";
inline constexpr const char* kGetDomMessagesCommand = "get_dom_messages";
inline constexpr const char* kStartRealtimeCaptureCommand = "start_realtime_capture";
inline constexpr const char* kStopRealtimeCaptureCommand = "stop_realtime_capture";

/// @brief Drain, snapshot pickup, tab and status bookkeeping; each step guarded on its own.
void refresh_bridge_state(BridgeSaveSession& session, const BridgeContext& ctx);
void mark_bridge_ready_for_prompt(BridgeSaveSession& session);
/// @brief Set, no closed tab, and set at most `bridge_action_max_age` ago.
bool prompt_bridge_ready_active(const BridgeSaveSession& session, const BridgeContext& ctx);
bool bridge_extension_runtime_ready(BridgeSaveSession& session, const BridgeContext& ctx, bool refresh,
                                    std::optional<Seconds> max_age = std::nullopt);
/// @brief The first status with both a page state and a page URL, else the last one read.
std::optional<StatusRecord> wait_for_bridge_status(BridgeSaveSession& session, const BridgeContext& ctx,
                                                   std::optional<Seconds> timeout = std::nullopt);
/// @brief Leaves a snapshot newer than the one already there in `snapshot_payload`, or clears it.
void request_extension_snapshot(BridgeSaveSession& session, const BridgeContext& ctx, const std::string& command,
                                Seconds timeout);
/// @brief The log context of "Snapshot received": message count and the diagnostic fields.
Json snapshot_diagnostic_log_context(const SnapshotPayload& snapshot);
/// @brief Readiness check before a realtime capture; shows why it refuses.
bool guard_save_action(BridgeSaveSession& session, const BridgeContext& ctx, SaveMode mode);
/// @brief The pushed snapshot as a SnapshotPayload; throws on a snapshot that cannot be used.
SnapshotPayload snapshot_from_pushed(const Json& pushed, const std::string& default_title);
void acquire_snapshot_for_mode(BridgeSaveSession& session, const BridgeContext& ctx, SaveMode mode,
                               const std::optional<Json>& pushed_snapshot = std::nullopt);
/// @brief The acquisition of one save; true only when a snapshot was acquired.
bool acquire_save_prompt_loop(BridgeSaveSession& session, const BridgeContext& ctx,
                              const CrashBufferFactory& crash_buffer_factory,
                              const ConversationIdExtractor& extract_conv_id, SaveMode forced_mode,
                              const std::optional<Json>& pushed_snapshot = std::nullopt);

}  // namespace quillet
