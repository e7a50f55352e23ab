#pragma once
// What a save is asked to do: the mode a widget press chooses, the snapshot it pushed, and the
// operation that runs it.
#include <functional>
#include <optional>

#include "common/json.h"
#include "core/edition_profile/dialogs.h"

namespace quillet {

enum class SaveMode { save, scroll_snap, realtime };
const char* save_mode_name(SaveMode mode);

/// @brief The save orchestration: mode and optional pushed snapshot -> true when files were written.
using SaveOnceOperation = std::function<bool(SaveMode mode, const std::optional<Json>& pushed_snapshot)>;

/// @brief The map at body.payload.snapshot of a `widget_save_open` when it is a map with a non-empty
/// `messages` list.
std::optional<Json> extract_widget_save_open_snapshot(const WidgetAction& action);

}  // namespace quillet
