#include <gtest/gtest.h>

#include <QApplication>

#include "core/i18n/i18n.h"
#include "core/registry/tool_registry.h"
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
  platform::show_win_message("Quillet", "hello", platform::MessageKind::info);
  EXPECT_FALSE(platform::confirm_yes_no("Quillet", "proceed?"));
  {
    platform::MessageBoxScript script({true});
    EXPECT_TRUE(platform::confirm_yes_no("Quillet", "scripted")) << "a script takes precedence over the toolkit";
  }
  EXPECT_EQ(quillet::ui::show_tk_messagebox(platform::MessageKind::ask_ok_cancel, "Quillet", "go on?"),
            platform::MessageAnswer::cancel);
  platform::set_message_box_presenter({});
}

// The error box of a failed operation: the program's name, the phrase, the error cut to 200
// characters and the pointer to the log.
TEST(QtMessageBoxes, OperationErrorBoxNamesTheFailureAndCutsTheError) {
  quillet::register_tool(quillet::Json{{"tool_id", "Some_Tool"}});
  const auto box = quillet::ui::operation_error_box_text("Load failed", std::string(300, 'x'));
  EXPECT_EQ(box.title, quillet::t("app.name", std::string("Some Tool")));
  EXPECT_EQ(box.text, "Load failed\n\n" + std::string(200, 'x') + "\n\n詳細はログファイルをご確認ください。");
  quillet::register_tool(quillet::Json{{"tool_id", "Gemini_Quillet"}});
}

}  // namespace
