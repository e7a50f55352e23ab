#pragma once
// How much of the conversation a capture holds: the turns it captured against the turns the page
// had loaded, whether it starts at the first turn, and whether its last answer was still being
// written. A capture known to be short says so at the top of every file and in the save notice.
#include <optional>
#include <string>

#include "core/bridge/extension_bridge.h"
#include "core/model/message.h"

namespace quillet {

struct CaptureCompleteness {
  int captured_turns = 0;
  std::optional<int> known_turns;  // loaded in the page (never fewer than captured); absent: unknown, as below the top
                                   // of the history
  std::optional<bool> from_first_turn;  // absent: the capture could not tell
  bool last_answer_in_progress = false;

  /// @brief Known to lack turns: not from the first turn, fewer turns than the page had, or a
  /// last answer cut off while being written.
  bool is_short() const;
};

/// @brief What the snapshot's capture reports (its `debug`: `captureSource`, `fullHistoryReady`,
/// `loadedTurnCount`, `generating`) and its messages.
CaptureCompleteness completeness_of(const SnapshotPayload& snapshot);

/// @brief The note at the top of a short capture's files, in the interface language; empty when
/// the capture is not known to be short.
std::string completeness_note(const CaptureCompleteness& completeness);
/// @brief "n of m turns" for the save notice, "n turns, not from the first turn" for a capture that starts
/// later (never "n of n"); empty when the page's count is unknown.
std::string completeness_count_text(const CaptureCompleteness& completeness);
/// @brief The note as the first record of the conversation, so every format shows it at its top.
std::optional<Message> completeness_note_message(const CaptureCompleteness& completeness);

}  // namespace quillet
