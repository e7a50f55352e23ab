#pragma once
// Asking the extension for a snapshot and waiting for it: the one way every mode pulls one.
#include <optional>
#include <string>

#include "common/json.h"
#include "core/edition_profile/edition_profile.h"
#include "core/save/save_mode.h"
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief Leaves a snapshot newer than the one already there in `snapshot_payload`, or clears it.
void request_extension_snapshot(BridgeSaveSession& session, const SnapshotSource& ctx, const std::string& command,
                                Seconds timeout);
/// @brief The log context of "Snapshot received": message count and the diagnostic fields.
Json snapshot_diagnostic_log_context(const SnapshotPayload& snapshot);

}  // namespace quillet
