#pragma once
// Joins the batches of a scroll-snap capture. Each batch is the run of turns the page held at one
// collection, oldest first; older turns appear at its start as the user scrolls up.
#include <string>
#include <vector>

#include "core/model/message.h"

namespace quillet {

/// @brief The batches merged as they arrive. A message is known by its id; a message without one
/// by its role, its text and how often that pair occurs after it in its batch (counted from the
/// newest end, which stays put while older turns load above it). Two turns with the same text are
/// two turns. A batch's message not yet known goes right before the next known one of that batch
/// (or at the end); a known one takes the newer batch's record, so an answer written further since
/// the last collection is kept whole.
class ScrollSnapMerge {
 public:
  /// `reaches_top`: the batch starts at the first turn of the conversation.
  void add(const std::vector<Message>& batch, bool reaches_top = false);
  const std::vector<Message>& messages() const { return merged_; }
  /// Whether some batch started at the first turn; then `messages()` start there too.
  bool top_reached() const { return top_reached_; }
  int turns() const;

 private:
  std::vector<Message> merged_;
  std::vector<std::string> keys_;  // parallel to merged_
  bool top_reached_ = false;
};

/// @brief The batches, oldest collection first, merged by `ScrollSnapMerge`.
std::vector<Message> merge_scroll_snap_batches(const std::vector<std::vector<Message>>& batches);

}  // namespace quillet
