#pragma once
// Turns of a conversation: a question and its answer, as the chat page groups them.
#include <string>
#include <vector>

#include "core/model/message.h"

namespace quillet {

/// @brief The identity of the turn a message belongs to: its message id without the question's
/// ":q" suffix; empty when the message has no id.
std::string turn_id_of(const Message& message);

/// @brief How many turns the messages hold: messages that share a turn id are one turn; without
/// ids, a question starts a turn and an answer does unless it follows a question.
int count_turns(const std::vector<Message>& messages);

}  // namespace quillet
