/*
 * Merges overlapping message batches into one ordered list. `identities` gives each message of a
 * batch a key, and `add` looks the keys up among those already held to replace or insert.
 */
#include "core/runtime/scroll_snap_merge.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/model/turns.h"

namespace quillet {

namespace {

/// The identity of every message of one batch (see ScrollSnapMerge).
std::vector<std::string> identities(const std::vector<Message>& batch) {
  std::vector<std::string> keys(batch.size());
  std::map<std::pair<std::string, std::string>, int> later;
  // Runs from the newest end so that keys survive older turns loading above: of two equal "ok"
  // messages the newer gets 0 and the older 1, and a third one appearing above them gets 2.
  for (std::size_t i = batch.size(); i-- > 0;) {
    const Message& message = batch[i];
    if (message.msg_id && !message.msg_id->empty()) {
      keys[i] = "id\x1f" + *message.msg_id;
      continue;
    }
    const int n = later[{message.role, message.text}]++;
    keys[i] = "text\x1f" + message.role + "\x1f" + std::to_string(n) + "\x1f" + message.text;
  }
  return keys;
}

}  // namespace

void ScrollSnapMerge::add(const std::vector<Message>& batch, bool reaches_top) {
  const std::vector<std::string> keys = identities(batch);
  std::size_t cursor = 0;  // where the next unknown message of this batch goes
  // With C, D held and the batch A, B, C, A goes in at 0 and B at 1; C is then found at 2 and
  // replaced, leaving the cursor at 3.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto known = std::find(keys_.begin(), keys_.end(), keys[i]);
    if (known != keys_.end()) {
      const auto at = static_cast<std::size_t>(known - keys_.begin());
      merged_[at] = batch[i];
      cursor = at + 1;
      continue;
    }
    merged_.insert(merged_.begin() + static_cast<std::ptrdiff_t>(cursor), batch[i]);
    // Same position as in `merged_`, or keys and messages would no longer match by index.
    keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(cursor), keys[i]);
    ++cursor;
  }
  if (reaches_top && !batch.empty()) top_reached_ = true;
}

int ScrollSnapMerge::turns() const { return count_turns(merged_); }

std::vector<Message> merge_scroll_snap_batches(const std::vector<std::vector<Message>>& batches) {
  ScrollSnapMerge merge;
  for (const auto& batch : batches) merge.add(batch);
  return merge.messages();
}

}  // namespace quillet
