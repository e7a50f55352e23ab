#include <gtest/gtest.h>

#include <QApplication>

#include "platform/message_box.h"
#include "ui/native_message_box.h"

namespace {

namespace platform = quillet::platform;

// Without a display (offscreen) the boxes must neither block nor answer Yes.
TEST(QtMessageBoxes, OffscreenBoxesAreLoggedAndNeverBlock) {
  int argc = 1;
  char name[] = "ui_startup";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
  quillet::ui::install_qt_message_boxes();
  platform::show_win_message("Quillet", "hello", platform::MB_FLAG_ICON_INFORMATION);
  EXPECT_FALSE(platform::confirm_yes_no("Quillet", "proceed?"));
  {
    platform::MessageBoxScript script({true});
    EXPECT_TRUE(platform::confirm_yes_no("Quillet", "scripted")) << "a script takes precedence over the toolkit";
  }
  platform::set_message_box_presenter({});
}

}  // namespace
