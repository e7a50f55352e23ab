#pragma once
// One conversation as a save writes it: the messages with what is known about them. A live save
// fills it from the page's snapshot, the import from an export record, recovery from a crash
// buffer; the writer and the renderers read it and never go back to the source.
#include <optional>
#include <string>
#include <vector>

#include "core/model/message.h"

namespace quillet {

/// @brief The kinds of chat that get folders of their own; a chat may be none or several.
struct ChatKind {
  bool temporary = false;  // a temporary chat: saved, never recorded as saved
  bool group = false;
  bool code = false;
};

/// @brief How much of the conversation the capture holds. Empty when nothing is known (an import or a
/// one-shot save of a page that showed everything).
struct Completeness {
  std::optional<int> captured_turns;  // turns the capture holds
  std::optional<int> page_turns;      // turns the page had loaded or announced
  std::optional<int> first_turn;      // 1-based number of the first captured turn when the capture began later

  bool empty() const { return !captured_turns && !page_turns && !first_turn; }
};

struct Document {
  std::vector<Message> messages;
  std::string title;            // as settled for the save: cleaned, confirmed or chosen
  std::string source_url;       // the conversation's address; may be empty
  std::string conversation_id;  // empty: not known, so the save is not recorded as saved
  std::optional<std::string> project;
  std::optional<std::string> tags;  // the tag text the documents show beside the title; absent: none
  /// The time the documents show ("YYYY-MM-DD HH:MM:SS" local, or the source's text as it came);
  /// empty: the time of the save.
  std::string display_time;
  ChatKind kind;
  Completeness completeness;
};

}  // namespace quillet
