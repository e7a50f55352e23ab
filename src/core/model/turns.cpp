/*
 * Counts turns by comparing each message only with the one before it, so an id that returns after
 * another one counts again.
 */
#include "core/model/turns.h"

namespace quillet {

std::string turn_id_of(const Message& message) {
  if (!message.msg_id) return {};
  std::string id = *message.msg_id;
  // An id that is just ":q" stays whole, since an empty result means no id.
  if (id.size() > 2 && id.compare(id.size() - 2, 2, ":q") == 0) id.resize(id.size() - 2);
  return id;
}

int count_turns(const std::vector<Message>& messages) {
  int turns = 0;
  std::string previous_id;
  std::string previous_role;
  for (const Message& message : messages) {
    const std::string id = turn_id_of(message);
    // Without ids, the roles user, assistant, assistant give 2 turns: the first answer joins its
    // question, the second starts a turn.
    const bool same_turn =
        !id.empty() ? id == previous_id : previous_id.empty() && previous_role == "user" && message.role != "user";
    if (!same_turn) ++turns;
    previous_id = id;
    previous_role = message.role;
  }
  return turns;
}

}  // namespace quillet
