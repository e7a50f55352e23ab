// The save pipeline with the real windows: the title confirmation and spinner of a one-shot save,
// and a realtime capture whose program is killed mid-way, offered again by the recovery dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "core/save/recovery.h"
#include "core/save/titles.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/renderers.h"
#include "edition/gemini/app/startup_recovery.h"
#include "pipeline_fixture.h"
#include "ui/capture_dialogs.h"
#include "ui/recovery_dialog.h"
#include "ui/save_progress_dialogs.h"
#include "ui/title_confirm_dialog.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the process's one QApplication at the first call and never deletes it. argc and argv are
// static because QApplication keeps referring to them for its whole life.
QApplication& app() {
  static int argc = 1;
  static char name[] = "integration_save_pipeline";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

/// Runs `act` on the first visible window of type T (checked every 10 ms on the main thread) while
/// the returned watch lives.
template <class T>
[[nodiscard]] std::unique_ptr<QTimer> when_shown(std::function<void(T*)> act) {
  // The timer ticks only while an event loop runs, which includes the nested loop of a modal
  // dialog. Callers therefore create the watch before the call that blocks in the dialog, and keep
  // the result in a variable: destroying it ends the watch.
  auto timer = std::make_unique<QTimer>();
  QTimer* raw = timer.get();
  QObject::connect(raw, &QTimer::timeout, [raw, act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* window = dynamic_cast<T*>(w); window && window->isVisible()) {
        // Stopped before `act` runs, as `act` may process events itself and a further tick would
        // run it a second time on the same window.
        raw->stop();
        act(window);
        return;
      }
  });
  timer->start(10);
  return timer;
}

// Whether a journal in the folder holds the text.
bool journaled(const fs::path& folder, const std::string& text) {
  // The folder may not exist yet while the other process starts; the error code turns that into
  // "not found", so callers can simply poll again.
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".jsonl" && testing::slurp(entry.path()).find(text) != std::string::npos)
      return true;
  return false;
}

// Two processes share one data folder. The child captures a growing chat and reports its folder
// through a pipe; the parent waits until the third answer is journaled, kills the child and runs
// startup recovery on what was left behind. SIGKILL cannot be caught, so none of the child's
// destructors or cleanup run, as in a real crash.
TEST(RealDialogs, ARealtimeCaptureKilledMidwayIsOfferedAtTheNextStartAndSaved) {
  app();
  int path_pipe[2];
  ASSERT_EQ(::pipe(path_pipe), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    // The program: a realtime capture with its real window, fed by a growing conversation, until killed.
    ::close(path_pipe[0]);
    testing::SavePipeline p;
    // The newline ends the message: the parent reads byte by byte until it sees one.
    const std::string home = p.home.root().string() + "\n";
    // _exit() leaves at once, so the child never returns into the test runner or runs exit
    // handlers inherited from the parent.
    if (::write(path_pipe[1], home.data(), home.size()) < 0) ::_exit(3);
    update_settings(Json{{"CRASH_BUFFER_ENABLED", true}});
    const std::string url = "https://gemini.google.com/app/dead0001";
    std::atomic<int> pairs{1};
    p.ext->on_command("get_realtime_buffer", [&](testing::FakeExtension& ext, const Json&) {
      // The post-increment makes poll n send n pairs: the first sends one pair, the third sends
      // three, which is when "Crash answer 2" first appears.
      ext.post_snapshot(url, "Crash chat", testing::user_assistant_messages(pairs++, "Crash"));
    });
    // Adapts the pipeline's poll result to the progress type of the real window, calling `poll`
    // again each time the window asks.
    p.edition.dialogs.show_realtime_dialog = [](std::function<RealtimePollResult()> poll, auto) {
      return ui::show_realtime_dialog([poll] {
        const RealtimePollResult r = poll();
        return ui::RealtimeProgress{r.count, r.tail_role, r.tail_text};
      });
    };
    p.ext->post_status("ready", url);
    p.ext->post_snapshot(url, "Crash chat", testing::user_assistant_messages(1, "Crash"));
    std::this_thread::sleep_for(200ms);
    p.ext->post("widget_toggle_realtime");
    p.pump_until_dispatched(std::chrono::seconds(120));
    ::_exit(4);  // the capture must still be open when the test kills this process
  }
  ::close(path_pipe[1]);
  // The parent has closed its own write end, so a child that dies early gives end-of-file here
  // rather than a read that blocks forever; `home` then stays empty and the assertion below stops
  // the test.
  std::string home;
  char c;
  while (::read(path_pipe[0], &c, 1) == 1 && c != '\n') home.push_back(c);
  ::close(path_pipe[0]);
  ASSERT_FALSE(home.empty());
  const fs::path buffers = fs::path(home) / "Gemini_Quillet" / "buffer";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Killed once the third answer of the growing conversation is on disk.
  while (!journaled(buffers, "Crash answer 2") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  // Looked up once more to tell success from an expired deadline. It is asserted after kill and
  // waitpid, because a failed ASSERT returns at once and would leave the child running.
  const bool grew = journaled(buffers, "Crash answer 2");
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  // An exit through code 3 or 4 is not a signal, so this tells a capture that ended by itself from
  // one that was killed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the capture ended before it was killed";
  ASSERT_TRUE(grew);

  // The next start: the same data folder, the real recovery dialog, "Save selected".
  testing::ScopedEnv local("LOCALAPPDATA", home);
  testing::ScopedEnv roaming("APPDATA", std::nullopt);
  testing::ScopedEnv data_dir("Gemini_Quillet_DATA_DIR", std::nullopt);
  testing::ScopedEnv test_mode("QUILLET_TEST_MODE", std::nullopt);
  testing::TempDir saves;
  set_recovery_dialog([](const BufferManager& manager, void* parent) {
    return ui::show_recovery_dialog(manager, static_cast<QWidget*>(parent));
  });
  std::vector<std::string> offered;
  // Set up before recovery starts, since that call blocks in the dialog. The row names are read
  // before the click that ends the dialog.
  auto watch = when_shown<ui::RecoveryDialog>([&](ui::RecoveryDialog* dialog) {
    for (QCheckBox* box : dialog->row_boxes()) offered.push_back(box->accessibleName().toStdString());
    dialog->button("recovery.save_selected")->click();
  });
  const RecoveryLogFn log_fn = make_recovery_log_fn({});
  const RecoveryCounts counts =
      run_startup_recovery("Gemini", nullptr,
                           make_recovery_save_fn(
                               gemini::recovery_save_context(saves.path(), gemini::gemini_renderers()),
                               [](std::string_view t, std::string_view d) { return sanitize_title(t, d); }, log_fn),
                           log_fn);
  // The recovery dialog is a process-wide setting, so it is cleared for the tests that follow. The
  // folder needs removing by hand because the killed process never cleaned it up.
  set_recovery_dialog({});
  fs::remove_all(home);

  EXPECT_EQ(offered, std::vector<std::string>{"Crash chat"});
  EXPECT_EQ(counts.saved, 1);
  std::string saved_text;
  for (auto& entry : fs::recursive_directory_iterator(saves.path()))
    if (entry.path().extension() == ".html") saved_text = testing::slurp(entry.path());
  EXPECT_NE(saved_text.find("Crash question 0"), std::string::npos);
  EXPECT_NE(saved_text.find("Crash answer 2"), std::string::npos) << "the journal grew while capturing";
}

TEST(RealDialogs, AOneShotSaveAsksForTheTitleOnTheMainThreadBehindTheRealSpinner) {
  app();
  testing::SavePipeline p;
  // The prompt request filled below carries no tags, so they are put in the settings store.
  // TITLE_CONFIRM is also set in p.settings, a separate copy that the save reads and
  // update_settings() does not change.
  update_settings(Json{{"TITLE_CONFIRM", true}, {"TAG_LIST", Json::array({"trip"})}, {"TAG_ENABLED", Json::array()}});
  p.settings["TITLE_CONFIRM"] = true;
  p.edition.dialogs.spinner = ui::make_spinner_operations();
  p.edition.dialogs.get_last_selected_tags_formatted = ui::get_last_selected_tags_formatted;
  const auto main_thread = std::this_thread::get_id();
  std::thread::id dialog_thread;
  p.edition.dialogs.confirm_title_prompt = [&](const std::string& preview, std::optional<int> count,
                                               std::optional<int> captured, std::optional<int> total) {
    // Qt widgets belong to the main thread, so the prompt must arrive here even though the save's
    // work runs behind a spinner.
    dialog_thread = std::this_thread::get_id();
    ui::TitlePromptRequest request;
    request.preview_title = preview;
    request.message_count = count;
    request.captured_images = captured;
    request.total_images = total;
    const ui::TitlePromptAnswer answer = ui::confirm_title_prompt(request);
    return TitlePromptResult{answer.ok, answer.title};
  };
  QString shown_title;
  auto watch = when_shown<ui::TitleConfirmDialog>([&](ui::TitleConfirmDialog* dialog) {
    // The suggestion is read before it is overwritten. Selecting everything makes the typed text
    // replace it instead of extending it, and Return comes last because it accepts the dialog.
    shown_title = dialog->entry()->text();
    dialog->entry()->selectAll();
    QTest::keyClicks(dialog->entry(), "Edited: plan");
    QTest::mouseClick(dialog->tag_boxes().at(0), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(dialog->entry(), Qt::Key_Return);
  });
  p.ext->post_status("ready", "https://gemini.google.com/app/beef0002");
  p.ext->press_save_open(Json{{"url", "https://gemini.google.com/app/beef0002"},
                              {"title", "Original"},
                              {"messages", testing::user_assistant_messages(1)}});
  ASSERT_TRUE(p.pump_until_dispatched(30s));

  EXPECT_EQ(dialog_thread, main_thread);
  EXPECT_TRUE(shown_title.contains("Original")) << shown_title.toStdString();
  const auto files = p.saved_files();
  ASSERT_FALSE(files.empty());
  // The ticked tag "trip", then "_", then the typed title, in which the ASCII colon has become a
  // full-width one. No date or time precedes a confirmed title here.
  for (const auto& file : files)
    EXPECT_EQ(file.stem().string(), "trip_Edited： plan") << file;  // tags at the head, then the separator
}

}  // namespace
}  // namespace quillet
