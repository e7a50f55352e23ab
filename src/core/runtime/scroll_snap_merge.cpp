#include "core/runtime/scroll_snap_merge.h"

#include <map>
#include <set>
#include <string>
#include <tuple>

namespace quillet {

std::vector<Message> merge_scroll_snap_batches(const std::vector<std::vector<Message>>& batches) {
  using Key = std::tuple<std::string, std::string, int>;
  std::set<Key> seen_before;  // keys of the batches already walked
  std::vector<Message> merged;
  for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch) {
    std::map<std::pair<std::string, std::string>, int> repeats;
    std::set<Key> keys_of_batch;
    for (const Message& message : *batch) {
      const int n = repeats[{message.role, message.text}]++;
      Key key{message.role, message.text, n};
      if (!seen_before.count(key)) merged.push_back(message);
      keys_of_batch.insert(std::move(key));
    }
    seen_before.insert(keys_of_batch.begin(), keys_of_batch.end());
  }
  return merged;
}

}  // namespace quillet
