#pragma once
// Obtaining the one conversation snapshot a save works on, by mode: the one-shot save
// (`one_shot_capture.h`), the merged batches of a scroll-snap capture (`scroll_snap_capture.h`) or
// the freshest snapshot of a realtime capture (`realtime_capture.h`). Every wait polls the bridge
// state; none sleeps on the receiver. Time limits come from the edition's profile.
#include <optional>

#include "common/json.h"
#include "core/save/save_mode.h"
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief The acquisition of one save; true only when a snapshot was acquired.
bool acquire_save_prompt_loop(BridgeSaveSession& session, const SnapshotSource& ctx,
                              const CrashBufferFactory& crash_buffer_factory,
                              const ConversationIdExtractor& extract_conv_id, SaveMode forced_mode,
                              const std::optional<Json>& pushed_snapshot = std::nullopt);

}  // namespace quillet
