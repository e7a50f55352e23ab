#pragma once
// What a save is asked to do: the mode a widget press chooses, the snapshot it pushed, and the
// operation that runs it.
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "core/edition_profile/dialogs.h"

namespace quillet {

enum class SaveMode { save, scroll_snap, realtime };
const char* save_mode_name(SaveMode mode);

/// @brief What a save ended with: whether files were written and, for the save notice, how many
/// of the page's turns they hold ("n of m turns"; empty when the page's count is unknown).
struct SaveOutcome {
  SaveOutcome(bool saved = false) : saved(saved) {}  // NOLINT: a plain yes/no is an outcome too
  bool saved = false;
  std::string turns_text;
  explicit operator bool() const { return saved; }
};

/// @brief The save orchestration: mode and optional pushed snapshot -> whether files were written.
using SaveOnceOperation = std::function<SaveOutcome(SaveMode mode, const std::optional<Json>& pushed_snapshot)>;

/// @brief The map at body.payload.snapshot of a `widget_save_open` when it is a map with a non-empty
/// `messages` list.
std::optional<Json> extract_widget_save_open_snapshot(const WidgetAction& action);

}  // namespace quillet
