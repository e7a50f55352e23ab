// The windows of a save: progress popup (spinner and save-pending wait), save-complete notice,
// realtime capture and Scroll & Snap, driven through their operations, keys and timers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/i18n/i18n.h"
#include "core/save/save_worker.h"
#include "core/update/pdf_support.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "ui/capture_dialogs.h"
#include "ui/dialog_roots.h"
#include "ui/open_folder.h"
#include "ui/save_progress_dialogs.h"

namespace quillet::ui {
namespace {

using namespace std::chrono_literals;
using quillet::testing::dialog_app;
using quillet::testing::pump_for;
using quillet::testing::ScopedDataHome;
using quillet::testing::ScopedEnv;
using quillet::testing::when_shown;

// Sets up the application, an English interface and a private data home. The tests compare literal
// English texts, so the language must be fixed before a window is built. Windows that block are
// driven from callbacks and timers that run inside their event loop; the others are built directly
// and stepped by hand.
class SaveFlowDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_app();
    set_lang_override("en");
  }
  void TearDown() override { set_lang_override(std::nullopt); }
  ScopedDataHome home;
};

// ---- Spinner and save-pending ----

TEST_F(SaveFlowDialogs, SpinnerShowsOnlyForSlowWorkAndCannotBeClosedByTheUser) {
  // The popup appears after 250 ms, so 50 ms of work ends before it and 400 ms outlasts it.
  const struct {
    std::chrono::milliseconds work;
    bool shown;
  } cases[] = {{50ms, false}, {400ms, true}};
  for (const auto& c : cases) {
    bool seen = false;
    bool survived_escape = false;
    SpinnerOperations ops = make_spinner_operations();
    // A copy of the real pump, kept because ops.pump is replaced below. The wrapper runs the real
    // one first and then looks at whatever window it has brought up.
    auto pump = ops.pump;
    ops.pump = [&, pump] {
      pump();
      // The attempts to close the popup are made once, on the first round that finds it open.
      if (ProgressPopup* popup = open_progress_popup(); popup && !seen) {
        seen = true;
        EXPECT_EQ(popup->windowTitle(), "Saving");
        EXPECT_EQ(popup->body_text(), "Creating the file. Please wait…");
        QTest::keyClick(popup, Qt::Key_Escape);
        popup->close();  // the window's close button
        survived_escape = popup->isVisible();
      }
    };
    const auto started = std::chrono::steady_clock::now();
    run_with_saving_dialog(ops, t("saving.title"), t("saving.body"), [&] { std::this_thread::sleep_for(c.work); });
    const auto took = std::chrono::steady_clock::now() - started;
    // The short case must not show the popup even briefly, since the wrapper looks for it after
    // every pump.
    EXPECT_EQ(seen, c.shown) << c.work.count();
    if (c.shown) {
      EXPECT_TRUE(survived_escape);
      // For the 400 ms case this means that the popup comes up at about 250 ms and stays until
      // about 750 ms, well after the work is done.
      EXPECT_GE(took, 250ms + 500ms);  // shown after 250 ms, then kept at least 500 ms
    }
    // Gives events still waiting in the queue a turn before the test looks for a leftover window.
    pump_for(20);
    EXPECT_EQ(open_progress_popup(), nullptr);
    EXPECT_EQ(quillet::testing::visible_window<ProgressPopup>(), nullptr);
  }
}

TEST_F(SaveFlowDialogs, SavePendingWindowShowsWhileWaitingAndThePinActsAtOnce) {
  int toggles = 0;
  // Counts the pin presses that reach the poll context while the save is still waiting.
  set_widget_poll_context({{}, [&](const WidgetAction&) { ++toggles; }});
  const auto started = std::chrono::steady_clock::now();
  auto action = [](const char* event, Json payload = Json::object()) {
    WidgetAction a;
    a.event = event;
    a.body = std::move(payload);
    return a;
  };
  bool shown_with_text = false;
  SavePendingWindowOperations window = make_save_pending_window();
  // Plays the browser's side of the wait: nothing at first, then a pin press after 100 ms, then
  // the save request after 400 ms. The request is held back until the pin press has been counted,
  // so a wait that ignored the pin would never receive it.
  auto drain = [&]() -> std::vector<WidgetAction> {
    // Set again on every round that finds the popup open, so the value checked at the end is that
    // of the last such round.
    if (ProgressPopup* popup = open_progress_popup())
      shown_with_text =
          popup->windowTitle() == "Preparing to Save" && popup->body_text() == "Collecting conversation. Please wait…";
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed > 100ms && toggles == 0) return {action("widget_toggle_topmost")};
    if (elapsed > 400ms) {
      Json messages = Json::array({Json{{"role", "user"}, {"text", "hi"}}});
      return {action("widget_save_open", Json{{"payload", Json{{"snapshot", Json{{"messages", messages}}}}}})};
    }
    return {};
  };
  const SavePendingResult result = wait_for_save_open(drain, {}, 5000, 300, window);
  EXPECT_EQ(result.status, "open");
  // Fatal, because the next check dereferences the snapshot.
  ASSERT_TRUE(result.snapshot);
  EXPECT_EQ((*result.snapshot)["messages"][0]["text"], "hi");
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(shown_with_text);
  EXPECT_EQ(open_progress_popup(), nullptr);
  // The handler refers to the local counter, so it must be taken away before the test returns.
  set_widget_poll_context({});
}

TEST_F(SaveFlowDialogs, EscapeOrTheCloseBoxCancelsTheSavePendingWaitAtOnce) {
  const struct { const char* how; } cases[] = {{"escape"}, {"close"}};
  for (const auto& c : cases) {
    SavePendingWindowOperations window = make_save_pending_window();
    bool pressed = false;
    auto drain = [&]() -> std::vector<WidgetAction> {
      ProgressPopup* popup = open_progress_popup();
      // Acts once, and waits until the popup is really on screen, so that the key or the close has
      // a visible window to go to.
      if (popup && popup->isVisible() && !pressed) {
        pressed = true;
        if (std::string(c.how) == "escape")
          QTest::keyClick(popup, Qt::Key_Escape);
        else
          popup->close();
      }
      // No save request ever arrives, so the wait can end only by being cancelled or by running
      // out of time.
      return {};
    };
    const auto started = std::chrono::steady_clock::now();
    // Both times are a full minute, so a return within the 20 seconds checked below must come from
    // the cancel.
    const SavePendingResult result = wait_for_save_open(drain, {}, 60000, 60000, window);
    EXPECT_EQ(result.status, "cancelled") << c.how;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "no wait for the minimum display: " << c.how;
    pump_for(20);
    EXPECT_EQ(quillet::testing::visible_window<ProgressPopup>(), nullptr) << c.how;
  }
}

// ---- Save-complete notice ----

TEST_F(SaveFlowDialogs, NoticeClosesByItselfOrWhenTheBrowserIsGone) {
  // The lower bound of 280 ms leaves a little room under the 300 ms auto close, since Qt's coarse
  // timers may fire slightly early. In the browser case auto close is a minute away, so ending
  // within 5 seconds shows that the missing browser closed the notice.
  const struct {
    const char* label;
    bool browser_alive;
    int auto_close_ms;
    std::chrono::milliseconds at_least, below;
  } cases[] = {
      {"auto close", true, 300, 280ms, 5000ms},
      {"browser closed", false, 60000, 0ms, 5000ms},
  };
  for (const auto& c : cases) {
    QString text;
    auto watch = when_shown<SaveCompleteNotice>([&](SaveCompleteNotice* notice) {
      if (auto* label = notice->findChild<QLabel*>("savedNotice")) text = label->text();
    });
    const auto started = std::chrono::steady_clock::now();
    show_save_complete_notice({[&] { return c.browser_alive; }, c.auto_close_ms, 50, {}, {}});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, c.at_least) << c.label;
    EXPECT_LT(took, c.below) << c.label;
    // With the browser already gone the notice may close before the callback reads its label, so
    // the text is checked just for the other case.
    if (c.browser_alive) {
      EXPECT_EQ(text, "The conversation was saved successfully.") << c.label;
    }
  }
}

TEST_F(SaveFlowDialogs, NoticeSaysWhereTheFilesWentAndOpensThatFolder) {
  quillet::testing::TempDir tmp;
  const std::filesystem::path folder = tmp.path() / "Documents" / "Gemini_Quillet_Log";
  std::vector<std::filesystem::path> opened;
  // Replaces the real folder opener, so no file manager starts. It records the folder it is asked
  // for and reports success.
  set_folder_opener([&](const std::filesystem::path& f) {
    opened.push_back(f);
    return true;
  });
  QString where;
  bool had_button = false;
  auto watch = when_shown<SaveCompleteNotice>([&](SaveCompleteNotice* notice) {
    if (auto* label = notice->findChild<QLabel*>("savedFolder")) where = label->text();
    // Looked up by object name, so the button is found whatever its label says.
    if (auto* button = notice->findChild<QPushButton*>("openSavedFolder")) {
      had_button = true;
      button->click();
    }
  });
  SaveCompleteNoticeOptions options;
  options.auto_close_ms = 60000;  // only the button ends it
  options.saved_folder = folder;
  show_save_complete_notice(options);
  // Puts the default opener back, because the replacement refers to the local vector.
  set_folder_opener({});
  EXPECT_EQ(where.toStdString(), "Saved in: " + folder.string());
  ASSERT_TRUE(had_button);
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{folder});
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "a save root not yet made is created before it is shown";
}

// ---- PDF dependency warning ----

TEST_F(SaveFlowDialogs, PdfWarningRunsTheInstallerOnlyOnYesAndReportsSuccess) {
  // Answering no must not run the installer. After yes it runs once, and the completion box
  // follows only if it returned true.
  const struct {
    QMessageBox::StandardButton answer;
    bool install_result;
    int installs, done_boxes;
  } cases[] = {{QMessageBox::No, true, 0, 0}, {QMessageBox::Yes, false, 1, 0}, {QMessageBox::Yes, true, 1, 1}};
  for (const auto& c : cases) {
    int installs = 0, done_boxes = 0;
    QString question;
    // The message boxes block the test inside show_pdf_dependency_warning(), so a timer ticking in
    // their event loop has to answer them.
    auto* answer = new QTimer;
    QObject::connect(answer, &QTimer::timeout, [&, answer_button = c.answer] {
      auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
      // On many ticks no box is open, and those are skipped.
      if (!box) return;
      // The first box met is the question. Its text is stored before the click, so that the next
      // box takes the other branch and counts as the completion notice.
      if (question.isEmpty()) {
        question = box->text();
        box->button(answer_button)->click();
      } else {
        ++done_boxes;
        EXPECT_EQ(box->text(), "Setup complete. PDF output will be enabled from the next save.");
        box->accept();
      }
    });
    answer->start(10);
    show_pdf_dependency_warning([&] {
      ++installs;
      return c.install_result;
    });
    // Deleted within the round, because its handler refers to variables that end with it.
    delete answer;
    EXPECT_EQ(question.toStdString(), fill_placeholders(t("pdf.warn.message"), update::pdf_install_placeholders()));
    // The user must be able to see the exact command in the question, not just a description of
    // it.
    EXPECT_NE(question.toStdString().find(update::pdf_install_command()), std::string::npos);
    EXPECT_EQ(installs, c.installs);
    EXPECT_EQ(done_boxes, c.done_boxes);
  }
}

// ---- Realtime capture ----

TEST_F(SaveFlowDialogs, RealtimeSaveStaysOffUntilAMessageArrivesAndShowsTheLastOne) {
  std::vector<RealtimeProgress> script{{0, "", ""}, {3, "", ""}, {4, "user", "Hello"}};
  std::size_t calls = 0;
  // The intervals of 100 seconds keep the dialog's own timers from firing during the test, so the
  // calls to poll_once() set the pace. Each poll takes the next entry of the script; once it is
  // used up, min() keeps returning the last one.
  RealtimeDialog dialog([&] { return script[std::min(calls++, script.size() - 1)]; }, RealtimeTiming{100000, 100000});
  dialog.show();
  EXPECT_EQ(dialog.count_text(), "Captured: 0 messages");
  dialog.poll_once();
  EXPECT_FALSE(dialog.save_button()->isEnabled());
  dialog.poll_once();
  EXPECT_EQ(dialog.count_text(), "Captured: 3 messages");
  EXPECT_EQ(dialog.preview_text(), "");  // a plain count leaves the preview alone
  EXPECT_TRUE(dialog.save_button()->isEnabled());
  dialog.poll_once();
  // A last message from the user means that its answer is still to come, which the preview adds in
  // brackets.
  EXPECT_EQ(dialog.preview_text(), "You: Hello (awaiting response)");
}

TEST_F(SaveFlowDialogs, RealtimePreviewOfALongLineIsCutAndNeverWidensTheWindow) {
  RealtimeDialog dialog(
      [] {
        return RealtimeProgress{1, "assistant", std::string(400, 'w')};
      },
      RealtimeTiming{100000, 100000});
  dialog.show();
  // Read after show(), so that it is the width of the laid-out window that the long preview must
  // not change.
  const int width = dialog.width();
  dialog.poll_once();
  EXPECT_TRUE(dialog.preview_text().startsWith("AI: www"));
  EXPECT_TRUE(dialog.preview_text().endsWith(QString::fromUtf8("…")));
  EXPECT_EQ(dialog.width(), width);
}

TEST_F(SaveFlowDialogs, RealtimeAnswersSaveCancelOrClosed) {
  // Three outcomes: true for save, false for the Cancel button, and no value when the window is
  // dismissed by Escape or its close box.
  const struct {
    const char* how;
    std::optional<bool> answer;
  } cases[] = {{"save", true}, {"enter", true}, {"cancel", false}, {"escape", std::nullopt}, {"close", std::nullopt}};
  for (const auto& c : cases) {
    std::atomic<int> polls{0};
    // The press comes 120 ms after the window appears, while polls run every 20 ms, so a captured
    // message has had time to turn Save on.
    auto watch = when_shown<RealtimeDialog>(
        [&](RealtimeDialog* d) {
          const std::string how = c.how;
          if (how == "save") QTest::mouseClick(d->save_button(), Qt::LeftButton);
          if (how == "enter") QTest::keyClick(d, Qt::Key_Return);
          if (how == "cancel") QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
          if (how == "escape") QTest::keyClick(d, Qt::Key_Escape);
          if (how == "close") d->close();
        },
        120);
    const auto answer = show_realtime_dialog(
        [&] {
          ++polls;
          return RealtimeProgress{2, "assistant", "ok"};
        },
        RealtimeTiming{20, 20});
    EXPECT_EQ(answer, c.answer) << c.how;
    EXPECT_GT(polls.load(), 0) << c.how;
  }
}

TEST_F(SaveFlowDialogs, RealtimeWithoutTheJournalSaysSoAndTurnsItOn) {
  bool journal = false;
  int turned_on = 0;
  // The progress source reads journal at each poll, and the last callback is what the button runs.
  // Setting the flag there is how the next poll learns that the journal is on.
  RealtimeDialog dialog(
      [&] {
        return RealtimeProgress{2, "assistant", "ok", false, journal};
      },
      RealtimeTiming{100000, 100000},
      [&] {
        ++turned_on;
        journal = true;
      });
  dialog.show();
  dialog.poll_once();
  EXPECT_NE(dialog.notice_text().toStdString().find("this capture is lost"), std::string::npos)
      << dialog.notice_text().toStdString();
  ASSERT_TRUE(dialog.journal_button()->isVisible());
  // No poll_once() follows and the timers are 100 seconds away, so the notice can clear only if
  // the click itself leads to a new poll.
  QTest::mouseClick(dialog.journal_button(), Qt::LeftButton);
  EXPECT_EQ(turned_on, 1);
  EXPECT_TRUE(dialog.notice_text().isEmpty()) << "the window polls again at once";
  EXPECT_FALSE(dialog.journal_button()->isVisible());
}

TEST_F(SaveFlowDialogs, RealtimeSaveWaitsForTheAnswerBeingWritten) {
  const struct {
    const char* how;
    bool answer_ends;
  } cases[] = {{"the answer ends", true}, {"the time limit passes", false}};
  for (const auto& c : cases) {
    bool writing = true;
    // The source reads writing at each poll, so the test can end the answer by clearing the flag.
    // The third timing value, 300 ms, is how long a requested save waits for it.
    RealtimeDialog dialog(
        [&] {
          return RealtimeProgress{3, "assistant", "half", writing, true};
        },
        RealtimeTiming{100000, 100000, 300});
    dialog.show();
    dialog.poll_once();
    EXPECT_NE(dialog.notice_text().toStdString().find("still being written"), std::string::npos) << c.how;
    // Save is accepted but held: the window stays open and the button goes off, so the press
    // cannot be repeated.
    QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << c.how;
    EXPECT_FALSE(dialog.save_button()->isEnabled()) << c.how;
    if (c.answer_ends) {
      writing = false;
      dialog.poll_once();
    } else {
      // Twice the 300 ms limit, spent running the event loop, since the limit cannot pass inside
      // the dialog without it.
      pump_for(600);
    }
    EXPECT_FALSE(dialog.isVisible()) << c.how;
    // Both ways end in a save; passing the time limit does not turn it into a cancel.
    EXPECT_EQ(dialog.answer(), std::optional<bool>(true)) << c.how;
  }
}

// ---- Scroll & Snap ----

TEST_F(SaveFlowDialogs, ScrollSnapCollectsAndAnswersTheChoice) {
  const struct {
    const char* how;
    bool saved;
  } cases[] = {{"save", true}, {"close", false}, {"cancel", false}};
  for (const auto& c : cases) {
    int requests = 0;
    // What successive collections return. No value means nothing new; the counts are totals, so 3
    // replaces 2 and is not added to it.
    std::vector<std::optional<ScrollSnapCount>> arriving{std::nullopt, ScrollSnapCount{2, true},
                                                         ScrollSnapCount{3, true}};
    std::size_t collected = 0;
    QString count_before_save;
    bool save_was_off = false;
    auto watch = when_shown<ScrollSnapDialog>([&](ScrollSnapDialog* d) {
      // Noted as soon as the dialog appears, to show that Save starts disabled.
      save_was_off = !d->save_button()->isEnabled();
      auto* waiter = new QTimer(d);
      QObject::connect(waiter, &QTimer::timeout, d, [&, d, waiter] {
        // The button is not pressed until all three entries have been handed over; otherwise Save
        // might still be off or the count not final.
        if (collected < arriving.size()) return;
        waiter->stop();
        count_before_save = d->count_text();
        const std::string how = c.how;
        if (how == "save") QTest::mouseClick(d->save_button(), Qt::LeftButton);
        if (how == "cancel") QTest::mouseClick(d->cancel_button(), Qt::LeftButton);
        if (how == "close") d->close();
      });
      waiter->start(10);
    });
    const bool saved =
        show_scroll_snap_dialog([&] { ++requests; },
                                [&]() -> std::optional<ScrollSnapCount> {
                                  // Once the entries run out the collector returns no value, which
                                  // must leave the last count on display.
                                  return collected < arriving.size() ? arriving[collected++] : std::nullopt;
                                },
                                ScrollSnapTiming{5, 20, 20});
    EXPECT_TRUE(save_was_off) << c.how;
    EXPECT_EQ(count_before_save, "Captured: 3 messages, from the first turn") << c.how;
    EXPECT_EQ(saved, c.saved) << c.how;
    EXPECT_GE(requests, 3) << c.how;
  }
}

TEST_F(SaveFlowDialogs, ScrollSnapSaveBeforeTheTopAsksToKeepScrollingOrSaveAnyway) {
  // The collector reads this variable at each call, so changing it later stands for further
  // scrolling.
  ScrollSnapCount next{8, false};
  ScrollSnapDialog dialog([] {}, [&]() -> std::optional<ScrollSnapCount> { return next; },
                          ScrollSnapTiming{100000, 100000, 100000});
  dialog.show();
  dialog.collect_once();
  EXPECT_EQ(dialog.count_text(), "Captured: 8 messages");

  // The first press raises the warning and renames the button, so that a second press would mean
  // saving an incomplete capture.
  QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible()) << "a capture short of the first turn is not saved on the first press";
  EXPECT_NE(dialog.warning_text().toStdString().find("has not been reached"), std::string::npos);
  EXPECT_EQ(dialog.save_button()->text(), "Save anyway");
  ASSERT_TRUE(dialog.keep_scrolling_button()->isVisible());

  // Keep scrolling withdraws the warning and gives the button back its plain meaning, so the next
  // press warns again instead of saving.
  QTest::mouseClick(dialog.keep_scrolling_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.warning_text().isEmpty());
  EXPECT_EQ(dialog.save_button()->text(), "Save");

  // Raises the warning a second time, so that the collection below has one to clear.
  QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
  next = ScrollSnapCount{120, true};  // the person scrolled on and reached the top
  dialog.collect_once();
  EXPECT_TRUE(dialog.warning_text().isEmpty()) << "the warning goes once the top is reached";
  EXPECT_EQ(dialog.count_text(), "Captured: 120 messages, from the first turn");
  // The count now includes the first turn, so a single press is enough.
  QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.saved());
}

TEST_F(SaveFlowDialogs, ScrollSnapSavesAnywayAfterTheWarning) {
  // The collector never reports the top, so the warning stays up and only the second press can
  // save.
  ScrollSnapDialog dialog([] {},
                          [] {
                            return std::optional<ScrollSnapCount>(ScrollSnapCount{8, false});
                          },
                          ScrollSnapTiming{100000, 100000, 100000});
  dialog.show();
  dialog.collect_once();
  QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
  EXPECT_FALSE(dialog.saved());
  QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.saved());
}

// A test installation presses the buttons through a file, as a person would: never a button that
// does not show, and a button that shows but is not enabled yet once it is.
TEST_F(SaveFlowDialogs, AScriptedPressWaitsForItsButtonAndAnyOtherIsDropped) {
  const std::filesystem::path file = home.root() / "capture_press";
  ScopedEnv test_mode("QUILLET_TEST_MODE", "1");
  ScopedEnv press("QUILLET_TEST_CAPTURE_PRESS", file.string());
  // The temporary stream closes before the lambda returns, so the button's name is in the file
  // when the next collection reads it.
  const auto press_in_file = [&](const char* button) { std::ofstream(file) << button; };
  // Without a value nothing counts as captured, which keeps Save disabled until the test sets one.
  std::optional<ScrollSnapCount> next;
  ScrollSnapDialog dialog([] {}, [&] { return next; }, ScrollSnapTiming{100000, 100000, 100000});
  dialog.show();

  for (const char* button : {"keep_scrolling", "no_such_button"}) {  // Keep scrolling shows only with the warning
    press_in_file(button);
    dialog.collect_once();
    EXPECT_FALSE(std::filesystem::exists(file)) << button << ": dropped";
    EXPECT_TRUE(dialog.isVisible()) << button;
  }

  press_in_file("save");  // Save is off until something was captured
  dialog.collect_once();
  EXPECT_TRUE(std::filesystem::exists(file)) << "the press waits for its button";
  EXPECT_TRUE(dialog.isVisible());
  next = ScrollSnapCount{120, true};
  dialog.collect_once();  // this collection turns Save on
  // Save is enabled by now, so the press left waiting in the file is carried out and the file
  // removed.
  dialog.collect_once();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(dialog.saved());
}

TEST_F(SaveFlowDialogs, CaptureWindowsFollowALanguageSwitch) {
  // A default progress stands for an empty capture, which gives the count of 0 expected in the
  // Japanese text.
  RealtimeDialog dialog([] { return RealtimeProgress{}; }, RealtimeTiming{100000, 100000});
  dialog.show();
  EXPECT_EQ(dialog.save_button()->text(), "Save");
  set_lang_override("ja");
  // The switch reaches an open window through the event loop, so its texts are checked after a
  // short run of it.
  pump_for(20);
  EXPECT_EQ(dialog.save_button()->text(), QString::fromUtf8("保存"));
  // Screen readers use this name, so it has to change along with the visible text.
  EXPECT_EQ(dialog.save_button()->accessibleName(), QString::fromUtf8("保存"));
  EXPECT_EQ(dialog.count_text(), QString::fromUtf8("取得済み: 0 メッセージ"));
}

}  // namespace
}  // namespace quillet::ui
