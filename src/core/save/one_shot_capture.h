#pragma once
// The one-shot save: the snapshot the widget pushed with its press, else one pulled from the
// extension (realtime falls back to the same pull with its own commands and limit).
#include <optional>
#include <string>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "core/save/save_mode.h"
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief The pushed snapshot as a SnapshotPayload; throws on a snapshot that cannot be used.
SnapshotPayload snapshot_from_pushed(const Json& pushed, const std::string& default_title);
/// @brief Leaves the acquired snapshot in `session.snapshot_payload`, or nothing after showing why.
void acquire_snapshot_for_mode(BridgeSaveSession& session, const SnapshotSource& ctx, SaveMode mode,
                               const std::optional<Json>& pushed_snapshot = std::nullopt);

}  // namespace quillet
