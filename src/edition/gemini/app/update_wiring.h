#pragma once
// The opt-in update check at start-up: the fetch runs on a worker while the main thread keeps the
// toolkit's events moving, and a newer version is announced by the update notice.
#include <optional>
#include <string>

#include "common/json.h"
#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

/// @brief The notice for the start-up check: absent when it could not open. Without a display
/// (the offscreen platform) nobody could close it: it is logged instead and counts as not ticked.
std::optional<bool> show_update_notice_for_check(const Json& document, const std::string& current);

/// @brief Fills `startup_update_check` when it is empty.
void install_update_hooks(StartupHooks& hooks);

}  // namespace quillet::gemini
