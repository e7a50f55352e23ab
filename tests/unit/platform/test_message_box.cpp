#include <gtest/gtest.h>

#include "platform/message_box.h"

namespace {

namespace platform = quillet::platform;

TEST(MessageBoxes, ScriptRecordsBoxesAndAnswersYesNoInOrder) {
  platform::MessageBoxScript script({true});
  platform::show_win_message("T", "body", platform::MB_FLAG_ICON_WARNING);
  EXPECT_TRUE(platform::confirm_yes_no("Q", "sure?"));
  EXPECT_FALSE(platform::confirm_yes_no("Q", "again?")) << "an empty queue answers No";

  const auto shown = script.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "T");
  EXPECT_EQ(shown[0].flags, 48u | 0x40000u | 0x10000u);
  EXPECT_FALSE(shown[0].yes_no());
  EXPECT_EQ(shown[1].flags, 4u | 48u | 0x40000u | 0x10000u);
  EXPECT_TRUE(shown[1].yes_no());
}

TEST(MessageBoxes, PresenterAnswersAndFailuresCountAsNo) {
  platform::set_message_box_presenter([](const platform::MessageBoxRequest& r) {
    if (r.title == "boom") throw std::runtime_error("no display");
    return platform::MB_ANSWER_YES;
  });
  EXPECT_TRUE(platform::confirm_yes_no("ok", "?"));
  EXPECT_FALSE(platform::confirm_yes_no("boom", "?"));
  EXPECT_NO_THROW(platform::show_win_message("boom", "!"));
  platform::set_message_box_presenter({});
  EXPECT_FALSE(platform::confirm_yes_no("none", "?")) << "without a display a question is answered No";
}

}  // namespace
