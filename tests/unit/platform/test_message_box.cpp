/*
 * Drives the message box functions without a display, through a script object that records boxes
 * and hands out queued answers, or through a presenter callback. In both ways a yes-or-no question
 * that gets no answer comes out as No. The last test checks the table of answers for dismissed
 * boxes.
 */
#include <gtest/gtest.h>

#include "platform/message_box.h"

namespace {

namespace platform = quillet::platform;
using platform::MessageAnswer;
using platform::MessageKind;

TEST(MessageBoxes, ScriptRecordsBoxesAndAnswersQuestionsInOrder) {
  // One answer is queued for two questions. The warning shown first must not use it up, or the
  // first question would come out as No.
  platform::MessageBoxScript script({true});
  platform::show_win_message("T", "body", MessageKind::warning);
  EXPECT_TRUE(platform::confirm_yes_no("Q", "sure?"));
  EXPECT_FALSE(platform::confirm_yes_no("Q", "again?")) << "an empty queue answers No";

  const auto shown = script.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "T");
  EXPECT_EQ(shown[0].kind, MessageKind::warning);
  EXPECT_FALSE(shown[0].yes_no());
  EXPECT_EQ(shown[1].kind, MessageKind::ask_yes_no);
  EXPECT_TRUE(shown[1].yes_no());
}

TEST(MessageBoxes, PresenterAnswersAndFailuresCountAsNo) {
  // The presenter is installed by a free function and not tied to a scope, so it has to be cleared
  // by hand below.
  platform::set_message_box_presenter([](const platform::MessageBoxRequest& r) {
    if (r.title == "boom") throw std::runtime_error("no display");
    return MessageAnswer::yes;
  });
  EXPECT_TRUE(platform::confirm_yes_no("ok", "?"));
  EXPECT_FALSE(platform::confirm_yes_no("boom", "?"));
  // The presenter throws for this title too; a plain message has no answer to fall back on, so the
  // exception just has to stay inside.
  EXPECT_NO_THROW(platform::show_win_message("boom", "!"));
  platform::set_message_box_presenter({});
  EXPECT_FALSE(platform::confirm_yes_no("none", "?")) << "without a display a question is answered No";
}

// A box closed without a choice must never read as consent.
TEST(MessageBoxes, DismissedBoxesAnswerTheCautiousButton) {
  const struct {
    MessageKind kind;
    MessageAnswer dismissed;
  } cases[] = {
      {MessageKind::plain, MessageAnswer::ok},      {MessageKind::info, MessageAnswer::ok},
      {MessageKind::warning, MessageAnswer::ok},    {MessageKind::error, MessageAnswer::ok},
      {MessageKind::ask_yes_no, MessageAnswer::no}, {MessageKind::ask_ok_cancel, MessageAnswer::cancel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::dismissed_answer(c.kind), c.dismissed) << platform::message_kind_name(c.kind);
  }
}

}  // namespace
