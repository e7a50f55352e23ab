#pragma once
// Joins the batches of visible messages that a scroll-snap save collected.
#include <vector>

#include "core/model/message.h"

namespace quillet {

/// @brief The user scrolls upwards, so each later batch lies higher on the page. The batches are
/// walked from the last to the first; a message is kept unless a batch walked before already held
/// the same (role, text, n-th repetition within its batch). Overlaps between neighbours drop
/// out, while the same text said twice in one batch stays twice.
std::vector<Message> merge_scroll_snap_batches(const std::vector<std::vector<Message>>& batches);

}  // namespace quillet
