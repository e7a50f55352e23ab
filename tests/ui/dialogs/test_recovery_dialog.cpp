// The recovery dialog over real crash buffers in a private data home.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/i18n/i18n.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "ui/recovery_dialog.h"

namespace quillet::ui {
namespace {

using quillet::testing::dialog_app;
using quillet::testing::ScopedDataHome;
using quillet::testing::ScopedEnv;
using quillet::testing::when_shown;

// Gives these tests an English interface and a private data home. Tests put buffers there with
// buffer(), open the dialog through show_recovery_dialog() and act on it from a when_shown
// callback, then compare the returned decision with the paths buffer() gave them.
class RecoveryDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_app();
    set_lang_override("en");
  }
  void TearDown() override { set_lang_override(std::nullopt); }
  // Declared before manager because members are built in declaration order: the private home must
  // be in place when the manager works out its folder.
  ScopedDataHome home;
  BufferManager manager = build_recovery_buffer_manager("Gemini");

  /// A buffer as a crash leaves it: one meta record (when a title is given) and the messages.
  std::filesystem::path buffer(const std::string& id, const std::string& title, const std::vector<Message>& messages) {
    // A separate manager over the same folder plays the session that crashed, so the fixture's own
    // manager meets the file as one it did not open.
    BufferManager writer("gemini", manager.folder(), true);
    // An empty title is passed on as no title at all, not as an empty string.
    auto handle = writer.open(id, title.empty() ? std::nullopt : std::optional<std::string>(title),
                              std::optional<std::string>("https://gemini.google.com/app/" + id));
    EXPECT_TRUE(handle);
    writer.write_batch(handle.get(), "b1", messages);
    // Closes the handle but leaves the file on disk, which is what makes it an orphan for the
    // dialog to offer.
    writer.close_only(handle.get());
    return handle->path();
  }

  static Message msg(const char* role, std::string text) {
    Message m;
    m.role = role;
    m.text = std::move(text);
    return m;
  }
};

TEST_F(RecoveryDialogTest, NoOrphanMeansNoWindowAndEmptyLists) {
  bool window = false;
  // Not expected to run. If a window does open, rejecting it lets the call return and the test
  // fail instead of hang.
  auto watch = when_shown<RecoveryDialog>([&](RecoveryDialog* d) {
    window = true;
    d->reject();
  });
  const RecoveryDecision decision = show_recovery_dialog(manager);
  EXPECT_TRUE(decision.save.empty() && decision.discard.empty() && decision.later.empty());
  EXPECT_FALSE(window);
}

TEST_F(RecoveryDialogTest, ChoicesReachTheDecision) {
  // Creation order counts: the expected lists are compared in order, and the row with index 1 must
  // belong to the second buffer.
  const auto first = buffer("aaa111", "First", {msg("user", "one"), msg("assistant", "two")});
  const auto second = buffer("bbb222", "Second", {msg("user", "three")});
  const struct {
    const char* label;
    std::function<void(RecoveryDialog*)> act;
    std::vector<std::filesystem::path> save, discard, later;
    // The number of buffers the confirmation was asked about.
    int confirm_asked;  // -1: not asked
  } cases[] = {
      {"save with one unchecked",
       [](RecoveryDialog* d) {
         // QTest clicks the middle of a widget by default, so the point near the top left corner
         // is given to land on the check box itself. The boxes start out checked, so this click
         // takes the second row out of the save.
         QTest::mouseClick(d->row_boxes()[1], Qt::LeftButton, {}, QPoint(4, 4));
         QTest::mouseClick(d->button("recovery.save_selected"), Qt::LeftButton);
       },
       {first},
       {},
       {second},
       -1},
      {"save with all unchecked leaves all for later",
       [](RecoveryDialog* d) {
         QTest::mouseClick(d->button("recovery.clear_all"), Qt::LeftButton);
         QTest::mouseClick(d->button("recovery.save_selected"), Qt::LeftButton);
       },
       {},
       {},
       {first, second},
       -1},
      {"discard confirmed",
       [](RecoveryDialog* d) { QTest::mouseClick(d->button("recovery.discard_selected"), Qt::LeftButton); },
       {},
       {first, second},
       {},
       2},
      {"later",
       [](RecoveryDialog* d) { QTest::mouseClick(d->button("recovery.later"), Qt::LeftButton); },
       {},
       {},
       {first, second},
       -1},
      {"closing the window is later whatever is checked",
       [](RecoveryDialog* d) {
         // Checks every row first, to show that closing the window ignores the check marks.
         QTest::mouseClick(d->button("recovery.select_all"), Qt::LeftButton);
         d->close();
       },
       {},
       {},
       {first, second},
       -1},
      {"escape is later", [](RecoveryDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, {}, {}, {first, second}, -1},
  };
  // The same two files serve all six cases. The dialog just reports a decision and leaves the
  // files alone, so even after the confirmed discard the next case finds both again.
  for (const auto& c : cases) {
    int asked = -1;
    auto watch = when_shown<RecoveryDialog>(c.act);
    // Stands in for the confirmation question: it records the number it is given and answers yes.
    // With both rows checked, discard passes 2; the other cases leave asked at -1.
    const RecoveryDecision decision = show_recovery_dialog(manager, nullptr, [&](QWidget*, int n) {
      asked = n;
      return true;
    });
    EXPECT_EQ(decision.save, c.save) << c.label;
    EXPECT_EQ(decision.discard, c.discard) << c.label;
    EXPECT_EQ(decision.later, c.later) << c.label;
    EXPECT_EQ(asked, c.confirm_asked) << c.label;
  }
}

TEST_F(RecoveryDialogTest, ATestInstallationPressesSaveThroughThePressFile) {
  const auto first = buffer("aaa111", "First", {msg("user", "one"), msg("assistant", "two")});
  const std::filesystem::path file = home.root() / "capture_press";
  // The test mode and the path of the press file are both set before the dialog opens, and both
  // are restored when the test ends.
  ScopedEnv test_mode("QUILLET_TEST_MODE", "1");
  ScopedEnv press("QUILLET_TEST_CAPTURE_PRESS", file.string());
  // The temporary stream is closed at the end of this statement, so the word is on disk before the
  // dialog looks for it.
  std::ofstream(file) << "save";
  // A way out after 10 seconds: if the press never happens, the dialog is rejected and the check
  // on decision.save fails.
  auto stuck = when_shown<RecoveryDialog>([](RecoveryDialog* d) { d->reject(); }, 10000);  // no press: Later
  const RecoveryDecision decision = show_recovery_dialog(manager);
  EXPECT_EQ(decision.save, std::vector<std::filesystem::path>{first});
  // The press file is removed once its press is taken, so one file means one press.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RecoveryDialogTest, DiscardAnsweredNoKeepsTheDialogAsItWas) {
  buffer("aaa111", "First", {msg("user", "one")});
  buffer("bbb222", "Second", {msg("user", "two")});
  buffer("ccc333", "Third", {msg("user", "three")});
  int asked = 0;
  auto watch = when_shown<RecoveryDialog>([&](RecoveryDialog* d) {
    // Unchecks one row of three, so the confirmation must be asked about 2.
    QTest::mouseClick(d->row_boxes()[0], Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(d->button("recovery.discard_selected"), Qt::LeftButton);
    // By now the click has returned, so the confirmation has already been answered no. The window
    // must still be open with the first row unchecked and the second checked.
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->row_boxes()[0]->isChecked());
    EXPECT_TRUE(d->row_boxes()[1]->isChecked());
    d->reject();
  });
  const auto decision = show_recovery_dialog(manager, nullptr, [&](QWidget*, int n) {
    asked = n;
    return false;
  });
  EXPECT_EQ(asked, 2);
  // Rejecting puts all three in later, the unchecked row included.
  EXPECT_EQ(decision.later.size(), 3u);
}

TEST_F(RecoveryDialogTest, DiscardWithNothingCheckedDoesNothing) {
  buffer("aaa111", "First", {msg("user", "one")});
  bool asked = false;
  auto watch = when_shown<RecoveryDialog>([&](RecoveryDialog* d) {
    QTest::mouseClick(d->button("recovery.clear_all"), Qt::LeftButton);
    QTest::mouseClick(d->button("recovery.discard_selected"), Qt::LeftButton);
    EXPECT_TRUE(d->isVisible());
    d->reject();
  });
  // The assignment is also the return value, so a question asked by mistake would be noted and
  // answered yes.
  show_recovery_dialog(manager, nullptr, [&](QWidget*, int) { return asked = true; });
  EXPECT_FALSE(asked);
}

TEST_F(RecoveryDialogTest, RowsShowTitleExcerptAndMeta) {
  BufferInfo pending;
  pending.path = "p";
  pending.conversation_id = "pending-1";
  pending.pending = true;
  pending.start_stamp = "2025-01-31T140509Z";
  // Copied from pending, so the two differ only in their id and the pending flag, and a different
  // title can come only from those.
  BufferInfo real = pending;
  real.conversation_id = "abc123";
  real.pending = false;
  const Json meta{{"_meta", true}, {"title", "Trip"}};
  const Json empty_meta{{"_meta", true}, {"title", ""}};
  // Longer than the 100 characters an excerpt keeps, and with an upper-case role that must still
  // count as the user's.
  const Json user{{"role", "USER"}, {"content", std::string(150, 'u')}};
  const Json model{{"role", "assistant"}, {"content", "answer"}};

  EXPECT_EQ(describe_buffer(pending, {empty_meta, model}).title, "");  // shown as "(untitled)"
  // An empty title falls back to the conversation id, but a pending buffer's id is not used that
  // way, as the check above shows.
  EXPECT_EQ(describe_buffer(real, {empty_meta, model}).title, "abc123");
  // A later meta record with an empty title does not wipe out the earlier one.
  EXPECT_EQ(describe_buffer(real, {meta, empty_meta, model}).title, "Trip");
  EXPECT_EQ(describe_buffer(real, {meta, model}).excerpt, std::nullopt);
  // The excerpt comes from the user's message even when an assistant message stands before it. Of
  // its 150 characters 100 are kept, followed by an ellipsis.
  EXPECT_EQ(describe_buffer(real, {meta, model, user}).excerpt, std::string(100, 'u') + "…");
  const std::string meta_line = describe_buffer(real, {meta, model, user}).meta;
  // Meta records are not counted: three records go in, two of them messages.
  EXPECT_NE(meta_line.find("  /  Messages: 2"), std::string::npos) << meta_line;
  // rfind with position 0 can match only at the very start, so this checks that the line begins
  // with the text.
  EXPECT_EQ(meta_line.rfind("Started: ", 0), 0u) << meta_line;
  EXPECT_EQ(describe_buffer(real, {}).title, "abc123");  // an unreadable buffer: its id, no preview
}

TEST(RecoveryStartTime, StampsReadAsUtcAndShownInLocalTime) {
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // Makes the C library read the changed TZ before local times are worked out.
  tzset();
  // Tokyo is nine hours ahead of UTC all year, so 14:05 UTC is shown as 23:05. With the offset
  // +0100 the same clock time is 13:05 UTC, shown as 22:05. Seconds are dropped, and a stamp that
  // cannot be read is returned unchanged.
  const struct {
    const char* stamp;
    const char* shown;
  } cases[] = {
      {"2025-01-31T140509Z", "2025-01-31 23:05"},
      {"2025-01-31T140509+0100", "2025-01-31 22:05"},
      {"2025-01-31T14:05:09Z", "2025-01-31 23:05"},
      {"2025-01-31T140509", "2025-01-31 23:05"},  // no zone: UTC
      {"2025-01-31T1405Z", "2025-01-31T1405Z"},   // too few digits: as in the name
      {"garbage", "garbage"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_buffer_start(c.stamp), c.shown) << c.stamp;
}

TEST_F(RecoveryDialogTest, FiveHundredBuffersMakeAScrollingListAndTheWheelScrollsItFromAnywhere) {
  std::vector<RecoveryRow> rows;
  for (int i = 0; i < 500; ++i)
    rows.push_back({std::to_string(i), "Conversation " + std::to_string(i), "hello", "meta"});
  // Built directly from rows, so no buffers have to be written to disk.
  RecoveryDialog dialog(std::move(rows), nullptr);
  dialog.show();
  QScrollBar* bar = dialog.list()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  // The window's height must stay bounded however many rows there are; the scroll bar takes up the
  // rest.
  EXPECT_LE(dialog.height(), 2000);
  const int before = bar->value();
  // An angle of -120 is one wheel notch downwards, which should raise the scroll bar's value.
  QWheelEvent wheel(QPointF(5, 5), dialog.mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Sent to a button outside the list, because the wheel is meant to scroll the list wherever the
  // pointer is.
  QApplication::sendEvent(dialog.button("recovery.later"), &wheel);
  EXPECT_GT(bar->value(), before);
  dialog.reject();
  EXPECT_EQ(dialog.decision().later.size(), 500u);
}

TEST_F(RecoveryDialogTest, ChildModeIsModalToItsParentAndTakesItsTheme) {
  buffer("aaa111", "First", {msg("user", "one")});
  QWidget parent;
  // Set on the parent before the dialog is made, which is where the dialog has to take its theme
  // from.
  parent.setProperty("quilletTheme", "darkly");
  parent.show();
  auto watch = when_shown<RecoveryDialog>([&](RecoveryDialog* d) {
    EXPECT_EQ(d->parentWidget(), &parent);
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->property("quilletTheme").toString(), "darkly");
    d->reject();
  });
  EXPECT_EQ(show_recovery_dialog(manager, &parent).later.size(), 1u);
}

}  // namespace
}  // namespace quillet::ui
