// Saves driven end to end: the extension's HTTP traffic in, files on disk out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/snapshot_acquisition.h"
#include "core/save/snapshot_pull.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/edition_profile.h"
#include "pipeline_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::SavePipeline;
using testing::slurp;
using testing::user_assistant_messages;

// The last path segment is the conversation id that the ledger checks expect, so the two must
// change together.
constexpr const char* kChatUrl = "https://gemini.google.com/app/abc123def";

// Builds what the page's save button sends along. With an empty message array the save has nothing
// to write and must pull a snapshot from the extension instead.
Json pushed_snapshot(const Json& messages, const std::string& title = "Trip plan", const std::string& url = kChatUrl) {
  return Json{{"url", url}, {"title", title}, {"messages", messages}};
}

// gtest builds a new object for each test, so every test has its own receiver, port, folders and
// counters in `p`.
class SavePipelineTest : public ::testing::Test {
 protected:
  SavePipeline p;

  std::vector<std::string> extensions() const {
    std::vector<std::string> exts;
    for (const auto& f : p.saved_files()) exts.push_back(f.extension().string());
    return exts;
  }
  // Checks the three traces a finished save leaves: files, the completion notice and the ledger
  // record.
  void expect_no_output() {
    EXPECT_TRUE(p.saved_files().empty());
    EXPECT_EQ(p.notices.load(), 0);
    EXPECT_TRUE(p.ledger.empty());
  }
  // main_thread is the thread that built the fixture, so the fixture has to be built on the thread
  // that pumps.
  void expect_windows_on_main_thread() {
    std::lock_guard lock(p.window_mutex);
    for (auto id : p.window_threads) EXPECT_EQ(id, p.main_thread);
  }
};

// The pushed snapshot already holds messages, so no pull is needed. The title contains characters
// that file names cannot hold, to show that all formats share one cleaned base name.
TEST_F(SavePipelineTest, PushedSnapshotIsSavedInEveryChosenFormatWithOneBaseName) {
  p.ext->post_status("ready", kChatUrl);
  p.ext->press_save_open(pushed_snapshot(user_assistant_messages(3), "Trip: plan/2025?"));
  ASSERT_TRUE(p.pump_until_dispatched());

  const auto files = p.saved_files();
  ASSERT_EQ(files.size(), p.settings["OUTPUT_FORMAT"].size());
  const std::string stem = files.front().stem().string();
  for (const auto& f : files) {
    EXPECT_EQ(f.stem().string(), stem);
    const std::string body = slurp(f);
    EXPECT_NE(body.find("question 2"), std::string::npos) << f;
    EXPECT_NE(body.find("\r\n"), std::string::npos) << f;
    // Looks at the first line end itself: a file that begins with bare "\n" and has "\r\n" further
    // down would pass the search above. The > 0 test keeps the index from wrapping below zero.
    EXPECT_EQ(body.find_first_of('\n') > 0 && body[body.find_first_of('\n') - 1] == '\r', true) << f;
  }
  // date_time_title, the characters a file name cannot hold replaced and "_" stripped from the ends
  EXPECT_TRUE(ends_with(stem, "_Trip_ plan_2025")) << stem;
  // Counted from zero, a date such as 2025_01_31_ has its underscores at 4, 7 and 10.
  EXPECT_EQ(stem.size() > 16 && stem[4] == '_' && stem[7] == '_' && stem[10] == '_', true) << stem;

  EXPECT_EQ(p.notices.load(), 1);
  ASSERT_EQ(p.ledger.size(), 1u);
  EXPECT_EQ(p.ledger[0].conversation_id, "abc123def");
  EXPECT_EQ(p.ledger[0].basename, stem);
  std::vector<std::string> order;
  for (const auto& path : p.ledger[0].paths) order.push_back(path.extension().string());
  std::vector<std::string> expected;
  for (const auto& fmt : p.settings["OUTPUT_FORMAT"]) expected.push_back("." + fmt.get<std::string>());
  // The ledger lists paths in the fixed order md, html, txt, whatever the order in the setting.
  // Formats that were not chosen are removed from that list to get the expected one.
  std::vector<std::string> in_order = {".md", ".html", ".txt"};
  in_order.erase(std::remove_if(in_order.begin(), in_order.end(),
                                [&](const std::string& e) {
                                  return std::find(expected.begin(), expected.end(), e) == expected.end();
                                }),
                 in_order.end());
  EXPECT_EQ(order, in_order);
  EXPECT_TRUE(p.boxes.shown().empty());
}

// The handler answers on the poller thread while the save waits on its side for the snapshot. The
// file must carry the pulled title and text, and the count shows that one request was enough.
TEST_F(SavePipelineTest, EmptyPushedSnapshotPullsOneWithCaptureSnapshot) {
  p.ext->on_command("capture_snapshot", [](testing::FakeExtension& ext, const Json&) {
    ext.post_snapshot(kChatUrl, "Pulled chat", user_assistant_messages(2, "Pulled"));
  });
  p.ext->post_status("ready", kChatUrl);
  p.ext->press_save_open(pushed_snapshot(Json::array()));
  ASSERT_TRUE(p.pump_until_dispatched());

  const auto files = p.saved_files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(ends_with(files.front().stem().string(), "_Pulled chat"));
  EXPECT_NE(slurp(files.front()).find("Pulled answer 1"), std::string::npos);
  const auto seen = p.ext->commands_seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "capture_snapshot"), 1);
  EXPECT_EQ(p.notices.load(), 1);
}

// Pins down a limit of the receipt time. With the wall clock held, the old snapshot and the answer
// bear the same second, so the answer does not count as newer; the pull runs into its timeout and
// shows the "unavailable" message although the extension did reply.
TEST_F(SavePipelineTest, AnswerInTheSameSecondAsTheOldSnapshotIsNotRecognised) {
  std::atomic<int> answers{0};
  // Declared after `answers`, so it is destroyed first and joins the poller while the counter
  // still exists. `p` is a member of the test object and would stop the poller only after these
  // locals are gone.
  testing::StopExtensionAtScopeEnd stop_first{*p.ext};
  p.ext->on_command("capture_snapshot", [&](testing::FakeExtension& ext, const Json&) {
    ++answers;
    ext.post_snapshot(kChatUrl, "Same second", user_assistant_messages(1));
  });
  testing::ScopedWallClock clock;  // every event below is received in the same second
  p.ext->post_status("ready", kChatUrl);
  p.ext->post_snapshot(kChatUrl, "Old", user_assistant_messages(1));
  p.ext->press_save_open(pushed_snapshot(Json::array()));
  ASSERT_TRUE(p.pump_until_dispatched());

  EXPECT_EQ(answers.load(), 1);
  expect_no_output();
  EXPECT_EQ(p.box_bodies(), std::vector<std::string>{t("extension.snapshot_unavailable.body")});
}

// All three events are posted before the first pump, so one drain delivers the pending action
// together with the open action behind it. The wait finds its answer at once and ends before the
// window's delay is over.
TEST_F(SavePipelineTest, SavePendingFollowedBySaveOpenInOneDrainSavesAtOnceWithoutAWindow) {
  p.ext->post_status("ready", kChatUrl);
  p.ext->post("widget_save_pending");
  p.ext->press_save_open(pushed_snapshot(user_assistant_messages(1, "Pending")));
  ASSERT_TRUE(p.pump_until_dispatched());

  EXPECT_EQ(p.pending_windows.load(), 0);
  ASSERT_FALSE(p.saved_files().empty());
  EXPECT_NE(slurp(p.saved_files().front()).find("Pending question 0"), std::string::npos);
  EXPECT_EQ(p.notices.load(), 1);
}

// Each case opens a pending save and makes its page go away from a second thread while the main
// thread is waiting. The wait must end well before the 20 s limit, with its window shown once and
// nothing saved.
TEST_F(SavePipelineTest, APendingSaveEndsAtOnceWhenItsPageGoesAway) {
  const struct {
    const char* how;
    std::function<void(testing::FakeExtension&)> page_goes;
    bool beats_stop;
  } cases[] = {
      {"the extension says the tab closed",
       [](testing::FakeExtension& ext) {
         ext.post("widget_save_abandoned", {{"payload", {{"reason", "tab_closed"}}}});
       },
       false},
      {"the browser vanished: the status beats stop", [](testing::FakeExtension&) {}, true},
      // Last: a closed-tab record also ends the run's main loop.
      {"the extension says the last chat tab closed",
       [](testing::FakeExtension& ext) {
         ext.post("tab_closed", {{"payload", {{"reason", "last_chat_tab_closed"}}}});
       },
       false},
  };
  // The vanished-browser case advances the clock by 3 s, beyond this 2 s, so the last status
  // becomes too old without any event being sent.
  p.edition.limits.bridge_runtime_max_age = Seconds(2.0);
  for (const auto& c : cases) {
    // A held clock keeps the status fresh however long the case takes in real time; age comes from
    // advance() alone.
    testing::ScopedWallClock clock;
    p.ext->post_status("ready", kChatUrl);
    p.ext->post("widget_save_pending");
    std::thread page([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the window is up by now
      c.page_goes(*p.ext);
      if (c.beats_stop) clock.advance(std::chrono::seconds(3));
    });
    const bool ended = p.pump_until_dispatched(std::chrono::seconds(20));
    // Joined before the checks: the thread refers to `clock` and `c` from this iteration, and
    // destroying a joinable std::thread would end the program.
    page.join();
    EXPECT_TRUE(ended) << c.how;
    // exchange(0) reads the count and resets it, so each case is checked for its own single
    // window.
    EXPECT_EQ(p.pending_windows.exchange(0), 1) << c.how;
    expect_no_output();
  }
}

TEST_F(SavePipelineTest, TheSavePendingWindowCancelsTheWait) {
  bool cancel = false;
  SavePendingWindowOperations window;
  window.show = [&] { cancel = true; };  // the person presses Escape once it shows
  window.cancelled = [&] { return cancel; };
  // Timeout and minimum display time are both 60 s, so a quick return can come from the cancel
  // alone. It also shows that cancelling does not wait for the minimum display time.
  const auto result = wait_for_save_open([] { return std::vector<WidgetAction>{}; }, {}, 60000, 60000, window);
  EXPECT_EQ(result.status, "cancelled");
}

TEST_F(SavePipelineTest, SavePendingWaitShowsItsWindowOnlyAfterTheDelayAndTimesOut) {
  std::vector<WidgetAction> none;
  int shows = 0;
  SavePendingWindowOperations window;
  window.show = [&] { ++shows; };
  const auto start = std::chrono::steady_clock::now();
  // The window shows at 250 ms and must stay for 300 ms. The 400 ms timeout falls inside that
  // span, so the wait is held until at least 550 ms.
  auto result = wait_for_save_open([] { return std::vector<WidgetAction>{}; }, none, 400, 300, window);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.status, "timeout");
  EXPECT_EQ(shows, 1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(250 + 300));  // shown at 250 ms, kept 300 ms

  shows = 0;
  // The actions are passed as already drained. The first does not concern the wait and is passed
  // over; the second ends it before the 250 ms delay, so no window shows. It carries no payload,
  // hence no snapshot in the result.
  result = wait_for_save_open([] { return std::vector<WidgetAction>{}; },
                              {WidgetAction{"widget_toggle_topmost", {}}, WidgetAction{"widget_save_open", {}}}, 1000,
                              300, window);
  EXPECT_EQ(result.status, "open");
  EXPECT_FALSE(result.snapshot.has_value());
  EXPECT_EQ(shows, 0);
}

TEST_F(SavePipelineTest, SpinnerShowsOnlyForSlowWorkAndStaysItsMinimum) {
  int shows = 0, closes = 0;
  SpinnerOperations spinner{[&](const std::string&, const std::string&) { ++shows; }, {}, [&] { ++closes; }};
  std::string worker_name;
  // Work that finishes at once returns false, meaning that no spinner was shown.
  EXPECT_FALSE(run_with_saving_dialog(spinner, "t", "b", [] {}));
  EXPECT_EQ(shows, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      run_with_saving_dialog(spinner, "t", "b", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }));
  // The work takes 300 ms and the call at least 750 ms: the rest is the time a spinner stays up
  // once it has appeared. The counters still read one because the quick call above added nothing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(750));
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(closes, 1);
  // An exception on the worker is logged and the caller goes on.
  EXPECT_NO_THROW(run_with_saving_dialog(spinner, "t", "b", [] { throw std::runtime_error("boom"); }));
}

// One reason to refuse a pull: the page status the extension reported, if any, and the single
// message the user must see for it.
struct RefusalCase {
  const char* name;
  const char* page_state;  // nullptr: no status at all
  const char* url;
  bool stale;
  const char* box_key;  // nullptr: the bridge-disabled notice
};

// Each case pushes an empty snapshot, so the save would have to pull one. The refusal has to come
// before that: no capture command is sent, and exactly one message appears, on the main thread.
TEST_F(SavePipelineTest, PullRefusalsShowTheirOneMessageAfterTheWorkerEnds) {
  const RefusalCase cases[] = {
      {"human_check", "human_check", kChatUrl, false, "human_check.body"},
      {"no restorable conversation", "unsupported_page", "https://gemini.google.com/", false, "no_chat_selected"},
      {"another site", "ready_other", "https://example.com/app/abc", false, "no_chat_selected"},
      {"no extension", nullptr, "", false, nullptr},
      {"stale status", "ready", kChatUrl, true, nullptr},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWallClock clock;
    // A fixture per case starts the counters, boxes and command list at zero. It is declared after
    // the clock, so the clock is still in place while the fixture shuts down.
    SavePipeline fresh;
    fresh.edition.limits.bridge_action_max_age = Seconds(1.0);
    if (c.page_state) fresh.ext->post_status(c.page_state, c.url);
    // 2.1 s is beyond the 1 s limit set above. The clock moves after the status and before the
    // button press, so the status is old while the press itself is recent.
    if (c.stale) clock.advance(std::chrono::milliseconds(2100));
    fresh.ext->press_save_open(pushed_snapshot(Json::array()));
    ASSERT_TRUE(fresh.pump_until_dispatched());

    EXPECT_TRUE(fresh.saved_files().empty());
    EXPECT_EQ(fresh.notices.load(), 0);
    const auto seen = fresh.ext->commands_seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "capture_snapshot"), 0);
    if (c.box_key) {
      EXPECT_EQ(fresh.box_bodies(), std::vector<std::string>{t(c.box_key)});
      EXPECT_EQ(fresh.disabled_notices.load(), 0);
    } else {
      EXPECT_TRUE(fresh.box_bodies().empty());
      EXPECT_EQ(fresh.disabled_notices.load(), 1);
    }
    std::lock_guard lock(fresh.window_mutex);
    // Boxes and the disabled notice both go through note_window(), so one entry means one window
    // of either kind.
    ASSERT_EQ(fresh.window_threads.size(), 1u);
    EXPECT_EQ(fresh.window_threads[0], fresh.main_thread);
  }
}

// A profile may leave its message box unset. The same refusal text must then reach the native box,
// which `boxes` records.
TEST(SavePipelineBoxes, WithoutAnEditionBoxTheRefusalShowsTheNativeBox) {
  SavePipeline p;
  p.edition.dialogs.show_tk_messagebox = nullptr;
  p.ext->post_status("human_check", kChatUrl);
  p.ext->press_save_open(pushed_snapshot(Json::array()));
  ASSERT_TRUE(p.pump_until_dispatched());
  EXPECT_EQ(p.box_bodies(), std::vector<std::string>{t("human_check.body")});
  EXPECT_TRUE(p.saved_files().empty());
}

// No status is posted and the profile check reports no installed extension, while an extension
// folder is available to offer. Outside extension mode that leads to the setup guide instead of
// the disabled notice.
TEST_F(SavePipelineTest, MissingExtensionOutsideExtensionModeShowsTheSetupGuideOnce) {
  testing::TempDir extension_dir;
  p.external_extension_mode = false;
  p.edition.default_local_extension_dir = [&] { return std::optional<fs::path>(extension_dir.path()); };
  p.edition.profile_has_installed_bridge_extension = [] { return false; };
  p.ext->press_save_open(pushed_snapshot(Json::array()));
  ASSERT_TRUE(p.pump_until_dispatched());
  EXPECT_EQ(p.setup_guides.load(), 1);
  expect_no_output();
  expect_windows_on_main_thread();
}

/// One turn of a chat page as the extension sends it: the question and the answer with their ids.
Json page_turn(const std::string& id, const std::string& question, const std::string& answer) {
  // The ids carry a turn's identity: "t1" gives the question "t1:q" and the answer "t1". Two turns
  // with equal words still differ by them.
  return Json::array({{{"role", "user"}, {"text", question}, {"msg_id", id + ":q"}},
                      {{"role", "assistant"}, {"text", answer}, {"msg_id", id}}});
}

// Flattens turns into the one message list a page sends: two turns become four messages in a row.
Json page_turns(std::initializer_list<Json> turns) {
  Json all = Json::array();
  for (const Json& turn : turns)
    for (const Json& message : turn) all.push_back(message);
  return all;
}

/// A scroll-snap window that collects until `done` says so (or 8 s pass), then answers `save`.
ScrollSnapDialogOperation collecting_window(testing::ScopedWallClock& clock,
                                            std::function<bool(const ScrollSnapProgress&)> done, bool save = true) {
  // Stands in for the window by running its request and collect cycle on the calling thread. The
  // clock is captured by reference and must outlive the returned operation.
  return
      [&clock, done, save](std::function<void()> request, std::function<std::optional<ScrollSnapProgress>()> collect) {
        // Uses the steady clock, so advancing the wall clock for each batch does not use up the 8
        // s.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        ScrollSnapProgress last;
        while (!done(last) && std::chrono::steady_clock::now() < end) {
          // Without the step, a batch could share its receipt second with the one before and not
          // be taken as new.
          clock.advance(std::chrono::seconds(1));  // a new receipt second per batch
          request();
          const auto batch_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          std::optional<ScrollSnapProgress> progress;
          // collect() gives nothing until the requested batch has arrived, so it is asked every 20
          // ms for up to 3 s. A batch that never comes leaves `last` unchanged, and the outer loop
          // requests again.
          while (!(progress = collect()) && std::chrono::steady_clock::now() < batch_end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (progress) last = *progress;
        }
        return save;
      };
}

TEST_F(SavePipelineTest, ScrollSnapMergesEveryLoadedTurnByIdentity) {
  std::atomic<int> requests{0};
  testing::StopExtensionAtScopeEnd stop_first{*p.ext};
  // The page first holds the two newest turns; scrolled to the top it holds all four. Turns 2 and
  // 3 say the same words and stay two turns.
  p.ext->on_command("get_dom_messages", [&](testing::FakeExtension& ext, const Json&) {
    // The first request returns turns 3 and 4, later ones all four with the top reached. The merge
    // therefore has to put the older turns in front and recognise the two it already holds.
    const int n = ++requests;
    const Json t1 = page_turn("t1", "First question", "First answer");
    const Json t2 = page_turn("t2", "ok", "ok");
    const Json t3 = page_turn("t3", "ok", "ok");
    const Json t4 = page_turn("t4", "Last question", "Last answer");
    if (n == 1)
      ext.post_dom_messages(kChatUrl, "Scrolled chat", page_turns({t3, t4}), false);
    else
      ext.post_dom_messages(kChatUrl, "Scrolled chat", page_turns({t1, t2, t3, t4}), true);
  });
  testing::ScopedWallClock clock;
  p.edition.dialogs.show_scroll_snap_dialog =
      collecting_window(clock, [](const ScrollSnapProgress& progress) { return progress.top_reached; });
  p.ext->post_status("ready", kChatUrl);
  p.ext->post("widget_scroll_snap");
  ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(15)));

  const auto files = p.saved_files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(ends_with(files.front().stem().string(), "_Scrolled chat"));
  const auto txt = std::find_if(files.begin(), files.end(), [](const fs::path& f) { return f.extension() == ".txt"; });
  ASSERT_NE(txt, files.end());
  const std::string body = slurp(*txt);
  const auto first = body.find("First question"), last = body.find("Last answer");
  ASSERT_NE(first, std::string::npos) << body;
  EXPECT_LT(first, last);
  std::size_t oks = 0;
  // Turns 2 and 3 each have "ok" as question and as answer, which makes four lines. The search
  // moves on by one character, not by the match length, because neighbouring matches can share a
  // line break.
  for (auto at = body.find("\r\nok\r\n"); at != std::string::npos; at = body.find("\r\nok\r\n", at + 1)) ++oks;
  EXPECT_EQ(oks, 4u) << "two turns with the same words are two turns\n" << body;
  EXPECT_EQ(body.find("Last answer", last + 1), std::string::npos) << "a turn sent twice is kept once";
  EXPECT_EQ(body.find(t("capture.note.label")), std::string::npos) << "a whole capture carries no note";
  EXPECT_EQ(p.notice_texts, std::vector<std::string>{
                                fill_placeholders(t("capture.notice.turns"), Json{{"captured", 4}, {"known", 4}})});
  ASSERT_EQ(p.ledger.size(), 1u);
  // Turns are counted, not messages: the four turns consist of eight messages.
  EXPECT_EQ(p.ledger[0].captured_turns, 4);
}

// The page never reports its top, and the window stops as soon as something is captured. The saved
// files, the notice and the ledger must then all admit that the start of the conversation is
// missing.
TEST_F(SavePipelineTest, AScrollSnapSavedBeforeTheTopSaysWhereItStartsInEveryFormat) {
  testing::StopExtensionAtScopeEnd stop_first{*p.ext};
  p.ext->on_command("get_dom_messages", [&](testing::FakeExtension& ext, const Json&) {
    ext.post_dom_messages(kChatUrl, "Half a chat",
                          page_turns({page_turn("t7", "Seventh question", "Seventh answer"),
                                      page_turn("t8", "Eighth question", "Eighth answer")}),
                          false);
  });
  testing::ScopedWallClock clock;
  // The person saves anyway after the window's warning.
  p.edition.dialogs.show_scroll_snap_dialog =
      collecting_window(clock, [](const ScrollSnapProgress& progress) { return progress.captured > 0; });
  p.ext->post_status("ready", kChatUrl);
  p.ext->post("widget_scroll_snap");
  ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(15)));

  const auto files = p.saved_files();
  ASSERT_EQ(files.size(), p.settings["OUTPUT_FORMAT"].size());
  const std::string note = fill_placeholders(t("capture.note.not_from_first_turn"), Json{{"captured", 2}});
  for (const auto& file : files) {
    const std::string body = slurp(file);
    // Compares the first 40 bytes of the note only, so a format may treat the rest of the sentence
    // differently and still pass.
    const auto at = body.find(note.substr(0, 40));
    ASSERT_NE(at, std::string::npos) << file;
    EXPECT_LT(at, body.find("Seventh question")) << "the note comes first: " << file;
  }
  EXPECT_EQ(p.notice_texts, std::vector<std::string>{fill_placeholders(t("capture.notice.turns_not_from_first"),
                                                                       Json{{"captured", 2}})})
      << "never \"2 of 2 turns\"";
  ASSERT_EQ(p.ledger.size(), 1u);
  EXPECT_EQ(p.ledger[0].captured_turns, 2);
  EXPECT_EQ(p.ledger[0].known_turns, std::nullopt) << "the conversation's turns are not known below the top";
}

TEST_F(SavePipelineTest, ALiveExtensionOpensScrollSnapOutsideExtensionMode) {
  bool opened = false;
  p.external_extension_mode = false;  // a program started by hand: no profile lists the extension
  p.edition.dialogs.show_scroll_snap_dialog = [&](auto, auto) {
    opened = true;
    return false;
  };
  p.ext->post_status("ready", kChatUrl);  // ... but the extension beats
  p.ext->post("widget_scroll_snap");
  ASSERT_TRUE(p.pump_until_dispatched());
  EXPECT_TRUE(opened);
  EXPECT_TRUE(p.boxes.shown().empty());
}

// The counterpart of the test above: the same mode, but no status was posted, so nothing shows a
// live extension. The user gets a warning box and the window stays closed.
TEST_F(SavePipelineTest, ScrollSnapOutsideExtensionModeWarnsWithoutOpeningTheDialog) {
  bool opened = false;
  p.external_extension_mode = false;
  p.edition.dialogs.show_scroll_snap_dialog = [&](auto, auto) {
    opened = true;
    return false;
  };
  register_shared_translations_if_empty();
  set_lang_override("en");
  p.ext->post("widget_scroll_snap");
  // The result is kept and asserted after the language is reset. An ASSERT here would return on
  // failure and leave the English override on for later tests.
  const bool dispatched = p.pump_until_dispatched();
  set_lang_override(std::nullopt);
  ASSERT_TRUE(dispatched);
  EXPECT_FALSE(opened);
  ASSERT_EQ(p.boxes.shown().size(), 1u);
  EXPECT_EQ(p.boxes.shown()[0].kind, platform::MessageKind::warning);
  EXPECT_EQ(p.box_bodies(), std::vector<std::string>{"Scroll & Snap is available only in extension mode."})
      << "in the interface language";
  expect_no_output();
}

// The conversation changes while the window is open. Chat A's journal must survive the switch,
// since A was never saved, whereas chat B's journal goes away once B is on disk.
TEST_F(SavePipelineTest, RealtimeCaptureFollowsAConversationSwitchAndJournalsBothBuffers) {
  update_settings(Json{{"CRASH_BUFFER_ENABLED", true}});
  const std::string url_a = "https://gemini.google.com/app/aaaa1111";
  const std::string url_b = "https://gemini.google.com/app/bbbb2222";
  // Written by the dialog on the test's thread and read by the handler on the poller thread, hence
  // atomic.
  std::atomic<bool> switched{false};
  testing::StopExtensionAtScopeEnd stop_first{*p.ext};
  p.ext->on_command("get_realtime_buffer", [&](testing::FakeExtension& ext, const Json&) {
    if (switched)
      ext.post_snapshot(url_b, "Chat B", user_assistant_messages(2, "B"));
    else
      ext.post_snapshot(url_a, "Chat A", user_assistant_messages(1, "A"));
  });
  const fs::path buffer_dir = p.home.root() / "Gemini_Quillet" / "buffer";
  // Journals are told apart by the conversation id in their file name. A folder that does not
  // exist yet counts as zero.
  auto buffers = [&](const std::string& id) {
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(buffer_dir, ec))
      if (e.path().filename().string().find(id) != std::string::npos && e.path().extension() == ".jsonl") ++n;
    return n;
  };
  int buffers_during_a = -1, buffers_of_a_after_switch = -1;
  p.edition.dialogs.show_realtime_dialog = [&](std::function<RealtimePollResult()> poll, auto) -> std::optional<bool> {
    // Polls until the condition holds or 8 s pass, and returns the last result either way, so the
    // expectations that follow report what was actually seen.
    auto poll_until = [&](auto done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      RealtimePollResult r;
      while (std::chrono::steady_clock::now() < end) {
        r = poll();
        if (done(r)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      return r;
    };
    RealtimePollResult r = poll_until([](const RealtimePollResult& r) { return r.count == 2; });
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.tail_role, "assistant");
    // The answer was sent as two lines; the tail text puts a space in place of the line break.
    EXPECT_EQ(r.tail_text, "A answer 0 second line");
    buffers_during_a = buffers("aaaa1111");
    switched = true;
    // Chat B has two pairs, so 4 means that B alone is counted. Messages carried over from A would
    // make it 6.
    r = poll_until([](const RealtimePollResult& r) { return r.count == 4; });
    EXPECT_EQ(r.count, 4);
    buffers_of_a_after_switch = buffers("aaaa1111");
    return true;
  };
  p.ext->post_status("ready", url_a);
  p.ext->post_snapshot(url_a, "Chat A", user_assistant_messages(1, "A"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  p.ext->post("widget_toggle_realtime");
  ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(30)));

  EXPECT_EQ(buffers_during_a, 1);
  EXPECT_EQ(buffers_of_a_after_switch, 1) << "a switch closes the old buffer without deleting it";
  EXPECT_EQ(buffers("aaaa1111"), 1);
  EXPECT_EQ(buffers("bbbb2222"), 0) << "the saved conversation's buffer is deleted";
  const auto files = p.saved_files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(ends_with(files.front().stem().string(), "_Chat B"));
  EXPECT_NE(slurp(files.front()).find("B answer 1"), std::string::npos);

  const auto seen = p.ext->commands_seen();
  std::vector<std::string> bracket;
  for (const auto& c : seen)
    if (c == "start_realtime_capture" || c == "stop_realtime_capture") bracket.push_back(c);
  // Capture is started once for A and again after the switch to B, and stopped once at the end.
  // The list is filtered because the polling commands in between vary in number.
  EXPECT_EQ(bracket,
            (std::vector<std::string>{"start_realtime_capture", "start_realtime_capture", "stop_realtime_capture"}));
}

// Runs the same capture with the journal off and on. Each poll must report the state, including
// those made before any message has arrived, so the window can show it from the beginning.
TEST_F(SavePipelineTest, EveryRealtimePollSaysWhetherTheJournalIsOn) {
  p.ext->on_command("get_realtime_buffer", [&](testing::FakeExtension& ext, const Json&) {
    ext.post_snapshot(kChatUrl, "Chat", user_assistant_messages(1));
  });
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "journal on" : "journal off");
    update_settings(Json{{"CRASH_BUFFER_ENABLED", on}});
    std::vector<bool> said;  // by every poll, the one that starts the capture of the chat too
    p.edition.dialogs.show_realtime_dialog = [&](std::function<RealtimePollResult()> poll,
                                                 auto) -> std::optional<bool> {
      for (int i = 0; i < 40; ++i) {
        const RealtimePollResult r = poll();
        said.push_back(r.journal_on);
        if (r.count > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    };
    p.ext->post_status("ready", kChatUrl);
    p.ext->post("widget_toggle_realtime");
    ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(15)));
    // No snapshot is posted before the capture starts, so the first poll has no messages yet. Two
    // entries show that both kinds of poll were seen.
    ASSERT_GE(said.size(), 2u) << "a poll before the chat's capture and one with its messages";
    EXPECT_EQ(said, std::vector<bool>(said.size(), on));
  }
}

// The dialog operation is left empty. The journal is enabled and a snapshot is waiting, so only
// the lack of a window can keep the capture from starting.
TEST_F(SavePipelineTest, RealtimeWithoutItsWindowStartsNoCaptureAndJournalsNothing) {
  update_settings(Json{{"CRASH_BUFFER_ENABLED", true}});
  p.edition.dialogs.show_realtime_dialog = {};
  p.ext->post_status("ready", kChatUrl);
  p.ext->post_snapshot(kChatUrl, "Chat", user_assistant_messages(1));
  p.ext->post("widget_toggle_realtime");
  ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(15)));
  for (const auto& command : p.ext->commands_seen())
    EXPECT_NE(command, "start_realtime_capture") << "nobody could end a capture started without its window";
  std::error_code ec;
  // Either no buffer folder or an empty one will do. exists() is asked first, so is_empty() is not
  // called on a missing folder.
  EXPECT_FALSE(fs::exists(p.home.root() / "Gemini_Quillet" / "buffer", ec) &&
               !fs::is_empty(p.home.root() / "Gemini_Quillet" / "buffer", ec));
  EXPECT_TRUE(p.saved_files().empty());
}

TEST_F(SavePipelineTest, RealtimeCancelDeletesTheBufferAndClosingKeepsIt) {
  update_settings(Json{{"CRASH_BUFFER_ENABLED", true}});
  p.ext->on_command("get_realtime_buffer", [&](testing::FakeExtension& ext, const Json&) {
    ext.post_snapshot(kChatUrl, "Chat", user_assistant_messages(1));
  });
  const fs::path buffer_dir = p.home.root() / "Gemini_Quillet" / "buffer";
  auto journal_count = [&] {
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(buffer_dir, ec)) n += e.path().extension() == ".jsonl";
    return n;
  };
  // false means the user cancelled, an empty optional that the window was merely closed. Cancel
  // goes first and leaves no journal, so the one counted in the second round belongs to that
  // round.
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(answer ? "cancel" : "closed");
    p.edition.dialogs.show_realtime_dialog = [&](std::function<RealtimePollResult()> poll,
                                                 auto) -> std::optional<bool> {
      // Waits up to 4 s for the first messages, so that there is a capture to cancel or to leave
      // behind.
      for (int i = 0; i < 40 && poll().count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return answer;
    };
    p.ext->post_status("ready", kChatUrl);
    p.ext->post("widget_toggle_realtime");
    ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(15)));
    EXPECT_EQ(journal_count(), answer ? 0 : 1);
    EXPECT_TRUE(p.saved_files().empty());
  }
}

TEST_F(SavePipelineTest, FailedWriteNamesTheFolderAndReasonAndEndsTheSave) {
  // A file where the save folder should be: no folder can be made there, even for root.
  { std::ofstream(p.save_root) << "not a folder"; }
  p.ext->post_status("ready", kChatUrl);
  p.ext->press_save_open(pushed_snapshot(user_assistant_messages(1)));
  ASSERT_TRUE(p.pump_until_dispatched());

  // A failed write must leave no notice and no ledger entry. One error box names the folder, and
  // the file that stands in its place keeps its contents.
  EXPECT_EQ(p.notices.load(), 0);
  EXPECT_TRUE(p.ledger.empty());
  const auto shown = p.boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].message.find(p.save_root.string()), std::string::npos) << shown[0].message;
  EXPECT_EQ(shown[0].kind, platform::MessageKind::error);
  EXPECT_EQ(slurp(p.save_root), "not a folder");
  expect_windows_on_main_thread();
}

TEST_F(SavePipelineTest, AFailedPdfKeepsTheWrittenFormatsInTheLedgerAndNamesThePdf) {
  p.edition.renderers.pdf = [](const std::string&, const std::string&, const std::string&, const std::vector<Message>&,
                               const fs::path& out, const std::optional<std::string>&, bool, const Json&) -> bool {
    // The temporary stream closes at the end of this statement, so a partial file is on disk when
    // the exception is thrown. The save has to remove it, as the list of extensions below shows.
    std::ofstream(out) << "%PDF-1.4 cut short";
    throw std::runtime_error("font missing");
  };
  p.settings["OUTPUT_FORMAT"] = Json::array({"md", "txt", "pdf"});
  p.ext->post_status("ready", kChatUrl);
  p.ext->press_save_open(pushed_snapshot(user_assistant_messages(1)));
  ASSERT_TRUE(p.pump_until_dispatched());

  EXPECT_EQ(extensions(), (std::vector<std::string>{".md", ".txt"})) << "no PDF presented as written";
  ASSERT_EQ(p.ledger.size(), 1u) << "what was written is recorded, so it is not written again";
  // The ledger order md, txt is also the sorted order of saved_files(), so the two lists can be
  // compared directly.
  EXPECT_EQ(p.ledger[0].paths, p.saved_files());
  // Two formats were written, yet the completion notice is withheld because one failed; the error
  // box takes its place.
  EXPECT_EQ(p.notices.load(), 0);
  const auto shown = p.boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, platform::MessageKind::error);
  EXPECT_NE(shown[0].message.find("PDF"), std::string::npos) << shown[0].message;
  EXPECT_NE(shown[0].message.find("font missing"), std::string::npos) << shown[0].message;
}

struct BadInputCase {
  const char* name;
  Json snapshot;             // pushed; null: pull with no answer
  const char* expected_box;  // translation key; nullptr: no box
  bool writes;
};

// No capture handler is registered in any case, so input that makes the save fall back to a pull
// gets no answer and ends with the "unavailable" message. Input that can be used in part is saved
// with what is valid.
TEST_F(SavePipelineTest, BadInputEndsWithItsMessageOrSilentlyNeverWithAPartialSave) {
  // Messages holding nothing but white space count as none, however many there are, so this list
  // must end with "no messages found" and no file.
  Json blanks = Json::array();
  for (int i = 0; i < 5000; ++i) blanks.push_back({{"role", i % 2 ? "assistant" : "user"}, {"text", "   \n\t"}});
  // Wrong types at each level: entries that are not objects, a numeric role, a missing role and an
  // object as text. One valid message follows thousands of empty entries, and it must still be
  // found and saved.
  Json malformed = Json::array({1,
                                "text",
                                nullptr,
                                Json::array({1}),
                                {{"role", 5}},
                                {{"text", "no role"}},
                                {{"role", "user"}, {"text", {{"nested", true}}}}});
  for (int i = 0; i < 3000; ++i) malformed.push_back(Json::array());
  malformed.push_back({{"role", "user"}, {"text", "the one valid message"}});
  // The text refers to an image that no event delivers. The save must still finish without it and
  // show no box.
  Json images =
      Json::array({{{"role", "assistant"},
                    {"text", "Look [[QUILLET_IMAGE_0]]"},
                    {"image_blocks", Json::array({{{"img_ref", "never-sent"}, {"alt", "pic"}, {"title", "Never"}}})}}});

  const BadInputCase cases[] = {
      {"thousands of blank messages", pushed_snapshot(blanks), "no_messages_found.body", false},
      {"malformed messages around one valid", pushed_snapshot(malformed), nullptr, true},
      {"messages not a list", Json{{"url", kChatUrl}, {"title", "x"}, {"messages", {{"role", "user"}}}},
       "extension.snapshot_unavailable.body", false},
      {"title of control characters", pushed_snapshot(user_assistant_messages(1), "\x01\x02\x1f\x7f"), nullptr, true},
      {"images that never arrive", pushed_snapshot(images), nullptr, true},
      {"extension never answers", nullptr, "extension.snapshot_unavailable.body", false},
  };
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    SavePipeline fresh;
    fresh.ext->post_status("ready", kChatUrl);
    // A null snapshot in the table stands for a press without messages, which forces the pull.
    fresh.ext->press_save_open(c.snapshot.is_null() ? pushed_snapshot(Json::array()) : c.snapshot);
    ASSERT_TRUE(fresh.pump_until_dispatched());
    if (c.expected_box)
      EXPECT_EQ(fresh.box_bodies(), std::vector<std::string>{t(c.expected_box)});
    else
      EXPECT_TRUE(fresh.box_bodies().empty());
    EXPECT_EQ(!fresh.saved_files().empty(), c.writes);
    EXPECT_EQ(fresh.notices.load(), c.writes ? 1 : 0);
    for (const auto& f : fresh.saved_files()) {
      EXPECT_GT(fs::file_size(f), 0u) << f;
      // The length is passed so that the set is exactly these four control characters; none of
      // them may reach the file name.
      EXPECT_EQ(f.stem().string().find_first_of(std::string("\x01\x02\x1f\x7f", 4)), std::string::npos);
    }
  }
}

// The id ends before the query string, and a longer path may precede "/app/". A URL without an id
// and a pattern that does not compile both give no value instead of an exception.
TEST(ConversationId, FirstGroupOfTheEditionPattern) {
  const std::string pattern = gemini::build_gemini_profile().conv_id_regex;
  EXPECT_EQ(extract_conv_id_from_url("https://gemini.google.com/app/abc_1-2?x=1", pattern), "abc_1-2");
  EXPECT_EQ(extract_conv_id_from_url("https://gemini.google.com/gem/g/app/zz", pattern), "zz");
  EXPECT_EQ(extract_conv_id_from_url("https://gemini.google.com/", pattern), std::nullopt);
  EXPECT_EQ(extract_conv_id_from_url("", pattern), std::nullopt);
  EXPECT_EQ(extract_conv_id_from_url("https://x/app/a", "(unclosed"), std::nullopt);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Uses the run's own wiring, without the overrides of dispatch_deps(): settings come from the
// store, not from p.settings. That is why one HTML file is expected where the fixture's list would
// give several.
TEST(SavePipelineWiringTest, RunWiringSavesWithTheStoredSettingsAndRecordsTheLedger) {
  testing::SavePipeline p;
  testing::ScopedEnv formats("OUTPUT_FORMATS", std::nullopt), format("OUTPUT_FORMAT", std::nullopt);
  SaveServices run = p.services();
  // The run gets its own bridge state, and no main loop pumps events into it. The snapshot goes
  // straight to save_once(), so the save depends on nothing drained earlier.
  run.bridge_state = std::make_shared<ExtensionBridgeState>();
  std::vector<SavedConversationRecord> ledger;
  run.record_saved_conversation = [&](const SavedConversationRecord& r) { ledger.push_back(r); };
  auto save_once = make_save_once_for_run(run);

  p.ext->post_status("ready", "https://gemini.google.com/app/wired1");
  const Json pushed{{"url", "https://gemini.google.com/app/wired1"},
                    {"title", "Wired"},
                    {"messages", testing::user_assistant_messages(1)}};
  EXPECT_TRUE(save_once(SaveMode::save, pushed));
  const auto files = p.saved_files();
  ASSERT_EQ(files.size(), 1u);  // the stored default: HTML alone
  EXPECT_EQ(files[0].extension(), ".html");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].conversation_id, "wired1");
  EXPECT_EQ(ledger[0].paths, files);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(SnapshotDiagnostics, LogKeysFollowTheRenamingRuleAndMissingFieldsAreNull) {
  SnapshotPayload snap;
  snap.messages.resize(3);
  // Expected to be cut to 300 characters in the log context, which keeps one long page URL from
  // filling an entry.
  snap.debug = Json{{"pageHookLastCandidateUrl", std::string(1000, 'u')},
                    {"replayWaitMs", 120},
                    {"networkMessageCountBeforeReplay", 7}};
  const Json context = snapshot_diagnostic_log_context(snap);
  EXPECT_EQ(context["message_count"], 3);
  // Keys are lower-cased, with an underscore before certain words only: replayWaitMs becomes
  // replaywait_ms, not replay_wait_ms. Log readers depend on these exact names.
  EXPECT_EQ(context["pagehooklastcandidate_url"].get<std::string>().size(), 300u);
  EXPECT_EQ(context["replaywait_ms"], 120);
  EXPECT_EQ(context["networkmessage_countbeforereplay"], 7);
  EXPECT_TRUE(context["scriptversion"].is_null());
  EXPECT_EQ(context["debug_present"], true);
  // message_count, 31 debug fields and debug_present make 33 keys. Fields the snapshot lacks are
  // still listed, as null, so a new diagnostic field changes this sum.
  EXPECT_EQ(context.size(), 1u + 31u + 1u);
  snap.debug.reset();
  EXPECT_EQ(snapshot_diagnostic_log_context(snap)["debug_present"], false);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A new chat has no id in its URL until the page assigns one. Until then nothing may be counted or
// journaled; afterwards a single journal named after the id must exist.
TEST(RealtimeWithoutConversationId, JournalsNothingUntilTheUrlNamesAConversation) {
  testing::SavePipeline p;
  update_settings(Json{{"CRASH_BUFFER_ENABLED", true}});
  const std::string start_url = "https://gemini.google.com/app";
  const std::string chat_url = "https://gemini.google.com/app/cccc3333";
  std::atomic<bool> has_id{false};
  testing::StopExtensionAtScopeEnd stop_first{*p.ext};
  p.ext->on_command("get_realtime_buffer", [&](testing::FakeExtension& ext, const Json&) {
    ext.post_snapshot(has_id ? chat_url : start_url, "New chat", testing::user_assistant_messages(1));
  });
  const fs::path buffer_dir = p.home.root() / "Gemini_Quillet" / "buffer";
  auto journals = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(buffer_dir, ec))
      if (e.path().extension() == ".jsonl") names.push_back(e.path().filename().string());
    return names;
  };
  // Starts at -1 and keeps the maximum over all polls, so a final 0 proves both that polls ran and
  // that none of them counted a message.
  int count_without_id = -1;
  p.edition.dialogs.show_realtime_dialog = [&](std::function<RealtimePollResult()> poll, auto) -> std::optional<bool> {
    for (int i = 0; i < 8; ++i) {
      count_without_id = std::max(count_without_id, poll().count);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // From here the handler posts the URL with the id. The loop below allows 60 polls, about 9 s,
    // for the capture to pick it up.
    has_id = true;
    for (int i = 0; i < 60 && poll().count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return std::nullopt;  // the window was closed: the buffer stays for recovery
  };
  p.ext->post_status("ready", start_url);
  p.ext->post_snapshot(start_url, "New chat", testing::user_assistant_messages(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p.ext->post("widget_toggle_realtime");
  ASSERT_TRUE(p.pump_until_dispatched(std::chrono::seconds(30)));

  EXPECT_EQ(count_without_id, 0);
  const auto names = journals();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("cccc3333"), std::string::npos) << names[0];
  EXPECT_TRUE(p.saved_files().empty());
}

}  // namespace
}  // namespace quillet
