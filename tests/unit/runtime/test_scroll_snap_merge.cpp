/*
 * These tests cover joining the message batches collected while a chat page is scrolled, and
 * counting the turns in the result. Batches are given in the order they were collected, and a
 * later one may lie above, overlap or extend what is already merged. Messages are matched by id
 * where they have one, otherwise by role and text with repeats counted. ScrollSnapMerge keeps the
 * merged list and the top-reached flag between calls to add, while merge_scroll_snap_batches does
 * the whole job in one call.
 */
#include <gtest/gtest.h>

#include "core/model/turns.h"
#include "core/runtime/scroll_snap_merge.h"

namespace {

using quillet::Message;

Message msg(const std::string& role, const std::string& text, std::optional<std::string> id = std::nullopt) {
  Message m;
  m.role = role;
  m.text = text;
  m.msg_id = std::move(id);
  return m;
}

// Puts the role in front of the text, so that a user "A" and an assistant "A" differ in the
// comparisons.
std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.role + ":" + m.text);
  return out;
}

TEST(ScrollSnapMerge, Table) {
  const Message a = msg("user", "A"), b = msg("assistant", "B"), z = msg("user", "Z");
  struct Case {
    const char* name;
    std::vector<std::vector<Message>> batches;
    std::vector<std::string> expected;
  };
  // In the first row {a, b} is followed by {z, a}. The shared a anchors the second batch, so z
  // goes above it and a is not repeated, giving Z, A, B.
  const std::vector<Case> cases = {
      {"overlap of neighbours drops out, higher batch first", {{a, b}, {z, a}}, {"user:Z", "user:A", "assistant:B"}},
      {"same text twice in one batch stays twice", {{a, a}}, {"user:A", "user:A"}},
      {"a repeat beyond the earlier batch's count is kept", {{a}, {a, a}}, {"user:A", "user:A"}},
      {"same text with another role is another message", {{msg("assistant", "A")}, {a}}, {"user:A", "assistant:A"}},
      {"no batches", {}, {}},
      {"empty batches in between", {{a}, {}, {z}}, {"user:Z", "user:A"}},
      {"older turns loaded above come first",
       {{a, b}, {z, msg("assistant", "Y"), a, b}},
       {"user:Z", "assistant:Y", "user:A", "assistant:B"}},
      {"a newer turn below comes last", {{a, b}, {a, b, z}}, {"user:A", "assistant:B", "user:Z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(quillet::merge_scroll_snap_batches(c.batches)), c.expected) << c.name;
}

TEST(ScrollSnapMerge, TurnsWithTheSameWordsAreKeptApartByTheirIds) {
  quillet::ScrollSnapMerge merge;
  // Role and text repeat in every turn here, so only the ids can show that t3 is already known and
  // t2 is new. The second batch adds two messages above the first two, making four messages in two
  // turns.
  merge.add({msg("user", "ok", "t3:q"), msg("assistant", "ok", "t3")});
  merge.add({msg("user", "ok", "t2:q"), msg("assistant", "ok", "t2"), msg("user", "ok", "t3:q"),
             msg("assistant", "ok", "t3")});
  ASSERT_EQ(merge.messages().size(), 4u);
  EXPECT_EQ(merge.messages()[0].msg_id, "t2:q");
  EXPECT_EQ(merge.turns(), 2);
}

TEST(ScrollSnapMerge, WithoutIdsRepeatsAreCountedFromTheNewestEnd) {
  // The page loads an older "ok" above the one already collected: still two messages, not three.
  const auto merged = quillet::merge_scroll_snap_batches(
      {{msg("user", "ok"), msg("user", "Z")}, {msg("user", "ok"), msg("user", "ok"), msg("user", "Z")}});
  // The first batch holds one "ok" and the second holds two, so one is matched and one is added
  // above it.
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"user:ok", "user:ok", "user:Z"}));
}

TEST(ScrollSnapMerge, ANewerRecordOfAKnownMessageReplacesTheOlderOne) {
  quillet::ScrollSnapMerge merge;
  merge.add({msg("assistant", "Half an ans", "t1")});
  // Same id, longer text and a code block: the record is replaced in place as a whole, so the list
  // still has one entry.
  Message whole = msg("assistant", "Half an answer, now whole", "t1");
  whole.code_blocks.push_back({"x", "py"});
  merge.add({whole});
  ASSERT_EQ(merge.messages().size(), 1u);
  EXPECT_EQ(merge.messages()[0].text, "Half an answer, now whole");
  EXPECT_EQ(merge.messages()[0].code_blocks.size(), 1u);
}

// The flag passed to add says whether that batch began at the top of the page. It takes effect
// only when the batch has messages, and once set it survives later batches from further down.
TEST(ScrollSnapMerge, TheTopIsReachedOnlyByABatchThatStartsThere) {
  quillet::ScrollSnapMerge merge;
  merge.add({msg("user", "B", "t2:q")}, false);
  EXPECT_FALSE(merge.top_reached());
  merge.add({}, true);
  EXPECT_FALSE(merge.top_reached()) << "an empty batch shows nothing of the top";
  merge.add({msg("user", "A", "t1:q"), msg("user", "B", "t2:q")}, true);
  EXPECT_TRUE(merge.top_reached());
  merge.add({msg("user", "B", "t2:q")}, false);
  EXPECT_TRUE(merge.top_reached()) << "scrolling down again keeps what was reached";
}

TEST(CountTurns, QuestionsAndAnswersPairUp) {
  using quillet::count_turns;
  EXPECT_EQ(count_turns({}), 0);
  // q and a form one turn, and q2 counts as a second one although it has no answer yet.
  EXPECT_EQ(count_turns({msg("user", "q"), msg("assistant", "a"), msg("user", "q2")}), 2);
  EXPECT_EQ(count_turns({msg("assistant", "a"), msg("assistant", "b")}), 2) << "answers without a question";
  // Here the ids decide: "t1:q" and "t1" belong to one turn, and "t2" is an answer in a turn of
  // its own.
  EXPECT_EQ(count_turns({msg("user", "q", "t1:q"), msg("assistant", "a", "t1"), msg("assistant", "a2", "t2")}), 2);
}

}  // namespace
