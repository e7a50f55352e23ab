#pragma once
// The realtime capture: while its dialog is open the extension streams the conversation, every new
// state is journalled in the crash buffer, and Save turns the freshest snapshot into the save.
#include "core/save/bridge_context.h"

namespace quillet {

/// @brief Leaves the snapshot to save in `session.snapshot_payload` when the user pressed Save.
/// The journal is removed after Save or Cancel and kept (for recovery) when the window was closed.
void acquire_realtime_snapshot(BridgeSaveSession& session, const BridgeContext& ctx,
                               const CrashBufferFactory& crash_buffer_factory,
                               const ConversationIdExtractor& extract_conv_id);

}  // namespace quillet
