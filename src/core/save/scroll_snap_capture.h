#pragma once
// The scroll-snap capture: the user scrolls the conversation while its dialog collects the visible
// messages batch by batch; the merged batches become the snapshot of the save.
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief Leaves the merged snapshot in `session.snapshot_payload` when the user saved, else nothing.
/// Only in extension mode with a receiver; otherwise a warning box explains why.
void acquire_scroll_snap_snapshot(BridgeSaveSession& session, const SnapshotSource& ctx);

}  // namespace quillet
