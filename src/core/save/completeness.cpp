/*
 * Works out from a snapshot's debug data and messages whether the capture lacks part of the
 * conversation, and puts the result into words. One value built from the snapshot feeds the
 * short-capture test, the note, the count text and the note message. What the debug data does not
 * tell stays absent, and absent never counts as short.
 */
#include "core/save/completeness.h"

#include <algorithm>

#include "core/i18n/i18n.h"
#include "core/model/turns.h"

namespace quillet {

namespace {

// The pointer leads into the snapshot's own debug data, so it is good only while the snapshot
// lives unchanged.
const Json* debug_member(const SnapshotPayload& snapshot, const char* key) {
  if (!snapshot.debug || !snapshot.debug->is_object()) return nullptr;
  auto it = snapshot.debug->find(key);
  return it == snapshot.debug->end() ? nullptr : &*it;
}

bool debug_true(const SnapshotPayload& snapshot, const char* key) {
  const Json* value = debug_member(snapshot, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

// Comparing the optional with false leaves an absent value out: a capture that could not tell is
// not short for that reason. With 12 known turns and 9 captured it is short.
bool CaptureCompleteness::is_short() const {
  return from_first_turn == false || (known_turns && *known_turns > captured_turns) || last_answer_in_progress;
}

CaptureCompleteness completeness_of(const SnapshotPayload& snapshot) {
  CaptureCompleteness c;
  c.captured_turns = count_turns(snapshot.messages);
  const Json* source = debug_member(snapshot, "captureSource");
  const std::string capture = source && source->is_string() ? source->get<std::string>() : std::string();
  // Only a capture that looked for the top of the history can tell whether it reached it.
  if (capture == "scroll_snap" || capture == "dom_full") c.from_first_turn = debug_true(snapshot, "fullHistoryReady");
  // Below the top of the history the page's turns are not the conversation's: how many it has is unknown.
  const Json* loaded = debug_member(snapshot, "loadedTurnCount");
  // The clamp keeps a negative or huge number within 0 to 1048576, so the result fits an int. The
  // captured count is the lower bound: 7 loaded against 9 captured gives 9. This must follow the
  // `from_first_turn` step, since a false there leaves the count unknown.
  if (loaded && loaded->is_number_integer() && c.from_first_turn != false)
    c.known_turns = std::max<long long>(c.captured_turns, std::clamp<long long>(loaded->get<long long>(), 0, 1 << 20));
  c.last_answer_in_progress = debug_true(snapshot, "generating");
  return c;
}

std::string completeness_note(const CaptureCompleteness& c) {
  if (!c.is_short()) return {};
  std::string note;
  auto add = [&note](const std::string& line) { note += (note.empty() ? "" : "\n") + line; };
  // At most one of these two lines appears, the late start taking precedence; the line about the
  // unfinished answer can follow either or stand alone.
  if (c.from_first_turn == false)
    add(fill_placeholders(t("capture.note.not_from_first_turn"), Json{{"captured", c.captured_turns}}));
  else if (c.known_turns && *c.known_turns > c.captured_turns)
    add(fill_placeholders(t("capture.note.fewer_turns"),
                          Json{{"captured", c.captured_turns}, {"known", *c.known_turns}}));
  if (c.last_answer_in_progress) add(t("capture.note.answer_in_progress"));
  return note;
}

std::string completeness_count_text(const CaptureCompleteness& c) {
  // Comes before the test for a known count, because a capture that starts late has none and would
  // otherwise give an empty text.
  if (c.from_first_turn == false)
    return fill_placeholders(t("capture.notice.turns_not_from_first"), Json{{"captured", c.captured_turns}});
  if (!c.known_turns) return {};
  return fill_placeholders(t("capture.notice.turns"), Json{{"captured", c.captured_turns}, {"known", *c.known_turns}});
}

// Absent unless the capture is known to be short, so other conversations get no extra record.
std::optional<Message> completeness_note_message(const CaptureCompleteness& c) {
  const std::string note = completeness_note(c);
  if (note.empty()) return std::nullopt;
  Message message;
  message.role = "system";
  message.display_role = t("capture.note.label");
  message.text = note;
  return message;
}

}  // namespace quillet
