#pragma once
// Whether the extension answers before and during a save: the refresh of the bridge state for one
// save attempt, the readiness checks, the wait for a page status and the guard of a capture.
#include <optional>
#include <string>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "core/save/save_mode.h"
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief Drain, snapshot pickup, tab and status bookkeeping; each step guarded on its own.
void refresh_bridge_state(BridgeSaveSession& session, const SnapshotSource& ctx);
void mark_bridge_ready_for_prompt(BridgeSaveSession& session);
/// @brief Set, no closed tab, and set at most `bridge_action_max_age` ago.
bool prompt_bridge_ready_active(const BridgeSaveSession& session, const SnapshotSource& ctx);
/// @brief After an optional refresh, whether the extension answers (`bridge_answering`) within
/// `max_age` (default `bridge_runtime_max_age`).
bool bridge_extension_runtime_ready(BridgeSaveSession& session, const SnapshotSource& ctx, bool refresh,
                                    std::optional<Seconds> max_age = std::nullopt);
/// @brief The first status with both a page state and a page URL, else the last one read.
std::optional<StatusRecord> wait_for_bridge_status(BridgeSaveSession& session, const SnapshotSource& ctx,
                                                   std::optional<Seconds> timeout = std::nullopt);
/// @brief Extension mode, or an extension that answers all the same (a fresh snapshot or status
/// beat): a live extension counts as present whatever the browser profiles say.
bool extension_present(const SnapshotSource& ctx);
/// @brief Whether the chat page went away: after a drain, a tab-closed record or no page status
/// within `bridge_runtime_max_age` (the extension beats every 1.8 s while a chat tab is open).
bool chat_page_gone(const SnapshotSource& ctx);
/// @brief Readiness check before a capture; shows why it refuses.
bool guard_save_action(BridgeSaveSession& session, const SnapshotSource& ctx, SaveMode mode);

}  // namespace quillet
