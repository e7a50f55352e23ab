/*
 * Gives save modes their names and takes a usable snapshot out of a widget action.
 */
#include "core/save/save_mode.h"

namespace quillet {

const char* save_mode_name(SaveMode mode) {
  switch (mode) {
    case SaveMode::save:
      return "save";
    case SaveMode::scroll_snap:
      return "scroll_snap";
    case SaveMode::realtime:
      return "realtime";
  }
  // Reached only by a value outside the enumerators.
  return "save";
}

std::optional<Json> extract_widget_save_open_snapshot(const WidgetAction& action) {
  const Json& body = action.body;
  // The order of the tests matters: each level is indexed only after it is known to hold the key.
  if (!body.is_object() || !body.contains("payload") || !body["payload"].is_object()) return std::nullopt;
  const Json& payload = body["payload"];
  if (!payload.contains("snapshot") || !payload["snapshot"].is_object()) return std::nullopt;
  const Json& snapshot = payload["snapshot"];
  if (!snapshot.contains("messages") || !snapshot["messages"].is_array() || snapshot["messages"].empty())
    return std::nullopt;
  return snapshot;
}

}  // namespace quillet
