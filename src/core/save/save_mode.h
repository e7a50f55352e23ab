#pragma once
// What a save is asked to do: the mode a widget press chooses, the press itself, and how the wait
// for a pushed snapshot ended.
#include <optional>
#include <string>

#include "common/json.h"
#include "core/receiver/receiver_event.h"

namespace quillet {

enum class SaveMode { save, scroll_snap, realtime };
const char* save_mode_name(SaveMode mode);

/// @brief One widget button press is the event exactly as the receiver queued it: the name and
/// the whole posted body in `payload`.
using WidgetAction = ReceiverEvent;

/// @brief How the save-pending wait ended.
struct SavePendingResult {
  std::string status;            // "open", "timeout" or "error"
  std::optional<Json> snapshot;  // the pushed snapshot of the `widget_save_open` that ended it
  std::string reason;            // for "error"
};

/// @brief The map at body.payload.snapshot of a `widget_save_open` when it is a map with a non-empty
/// `messages` list.
std::optional<Json> extract_widget_save_open_snapshot(const WidgetAction& action);

}  // namespace quillet
