#pragma once
// The realtime capture: while its dialog is open the extension streams the conversation, every new
// state is journalled in the crash buffer, and Save turns the freshest snapshot into the save.
#include <string>

#include "core/model/message.h"
#include "core/save/snapshot_source.h"

namespace quillet {

/// @brief The last message as the realtime window's one line shows it: its words without Markdown
/// marks (code blocks by their text), line breaks and runs of white space as one space, at most 40
/// characters with "…" where it is cut.
std::string realtime_preview_text(const Message& message);

/// @brief Leaves the snapshot to save in `session.snapshot_payload` when the user pressed Save.
/// The journal is removed after Save or Cancel and kept (for recovery) when the window was closed.
void acquire_realtime_snapshot(BridgeSaveSession& session, const SnapshotSource& ctx,
                               const CrashBufferFactory& crash_buffer_factory,
                               const ConversationIdExtractor& extract_conv_id);

}  // namespace quillet
