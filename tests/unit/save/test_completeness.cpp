/*
 * Checks how a capture's diagnostic fields decide whether it is reported as short, and what the
 * user is told. Each test builds a snapshot, passes it to completeness_of and reads the texts made
 * from that result. The fixture fixes the interface language to English because the expected texts
 * are English.
 */
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "core/save/completeness.h"

namespace quillet {
namespace {

Message msg(const std::string& role, const std::string& id) {
  Message m;
  m.role = role;
  m.text = "words";
  m.msg_id = id;
  return m;
}

/// A capture of `turns` whole turns with the given diagnostic fields.
SnapshotPayload capture(int turns, Json debug) {
  SnapshotPayload snapshot;
  // Turns count from 1, and each adds a question and an answer: turn 1 gives t1:q and t1, so 60
  // turns make 120 messages.
  for (int i = 1; i <= turns; ++i) {
    snapshot.messages.push_back(msg("user", "t" + std::to_string(i) + ":q"));
    snapshot.messages.push_back(msg("assistant", "t" + std::to_string(i)));
  }
  snapshot.debug = std::move(debug);
  return snapshot;
}

class CaptureCompletenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables must be present before a text is looked up, whichever test runs first.
    register_shared_translations_if_empty();
    set_lang_override("en");
  }
  // The override outlives the fixture object, so it is cleared here to keep later tests from
  // inheriting English.
  void TearDown() override { set_lang_override(std::nullopt); }
};

TEST_F(CaptureCompletenessTest, WhatEachCaptureKnowsOfItsTurns) {
  // Three things make a capture short: history not loaded to the top, a page count above the
  // captured turns, or an answer still being written. Eight of eight turns is still short when the
  // top was not reached. A page count of 2 against 4 captured turns is raised to 4.
  const struct {
    const char* name;
    SnapshotPayload snapshot;
    bool is_short;
    std::string count;
  } cases[] = {
      {"one-shot after loading the whole history",
       capture(60, {{"captureSource", "dom_full"}, {"fullHistoryReady", true}, {"loadedTurnCount", 60}}), false,
       "60 of 60 turns"},
      {"scroll-snap that reached the top",
       capture(60, {{"captureSource", "scroll_snap"}, {"fullHistoryReady", true}, {"loadedTurnCount", 60}}), false,
       "60 of 60 turns"},
      {"scroll-snap saved before the top",
       capture(8, {{"captureSource", "scroll_snap"}, {"fullHistoryReady", false}, {"loadedTurnCount", 8}}), true,
       "8 turns, not from the first turn"},
      {"fewer turns than the page had", capture(3, {{"captureSource", "realtime"}, {"loadedTurnCount", 5}}), true,
       "3 of 5 turns"},
      {"the last answer still being written", capture(2, {{"captureSource", "realtime"}, {"generating", true}}), true,
       ""},
      {"a realtime capture cannot tell where the history starts", capture(2, {{"captureSource", "realtime"}}), false,
       ""},
      {"no diagnostics at all", capture(1, nullptr), false, ""},
      {"a page count below the capture counts as the capture",
       capture(4, {{"captureSource", "realtime"}, {"loadedTurnCount", 2}}), false, "4 of 4 turns"},
  };
  for (const auto& c : cases) {
    const CaptureCompleteness completeness = completeness_of(c.snapshot);
    EXPECT_EQ(completeness.is_short(), c.is_short) << c.name;
    // The note and the note message must exist exactly when the capture is short. The count text
    // follows its own rule: complete captures can have one, and the unfinished answer has none.
    EXPECT_EQ(completeness_note(completeness).empty(), !c.is_short) << c.name;
    EXPECT_EQ(completeness_note_message(completeness).has_value(), c.is_short) << c.name;
    EXPECT_EQ(completeness_count_text(completeness), c.count) << c.name;
  }
}

TEST_F(CaptureCompletenessTest, TheNoteSaysWhatTheCaptureLacks) {
  const auto note_of = [](SnapshotPayload snapshot) { return completeness_note(completeness_of(snapshot)); };
  EXPECT_NE(note_of(capture(8, {{"captureSource", "scroll_snap"}, {"fullHistoryReady", false}}))
                .find("does not start at the first turn of the conversation"),
            std::string::npos);
  // The page count alone is enough here; no capture source is given.
  EXPECT_NE(note_of(capture(3, {{"loadedTurnCount", 5}})).find("3 of the 5 turns"), std::string::npos);
  const auto note = completeness_note_message(completeness_of(capture(1, {{"generating", true}})));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->role, "system");
  EXPECT_EQ(note->display_role, "Note");
  EXPECT_NE(note->text.find("still being written"), std::string::npos);
}

}  // namespace
}  // namespace quillet
