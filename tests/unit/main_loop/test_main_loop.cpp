// One pass of the main loop and the loop's life around it, over a real receiver's queues.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/bridge/extension_bridge.h"
#include "core/i18n/i18n.h"
#include "core/main_loop/main_loop.h"
#include "core/receiver/local_receiver.h"
#include "support/test_support.h"

namespace quillet {
namespace {

// Keeps only the event names, copied out during the dispatch, so a test can check them after the
// pass has ended.
struct Dispatched {
  std::string event;
  std::vector<std::string> further;
};

// Each test gets a loop put together by hand around a real LocalReceiver, so a pass takes its
// events from the same queues that post() fills. Members are destroyed in reverse order, so home
// outlives the receiver and the loop.
class MainLoopPass : public ::testing::Test {
 protected:
  testing::ScopedDataHome home;
  std::shared_ptr<LocalReceiver> receiver = std::make_shared<LocalReceiver>();
  std::vector<Dispatched> dispatched;
  WidgetLoop loop;

  void SetUp() override {
    loop.receiver = receiver;
    loop.bridge_state = std::make_shared<ExtensionBridgeState>();
    loop.bridge_runtime = std::make_shared<BridgeRuntime>();
    // The default dispatcher only records. A test that needs the action to do something, such as
    // press another button or throw, assigns its own before the pass.
    loop.dispatcher = [this](const WidgetAction& action, const std::vector<WidgetAction>& further) {
      Dispatched d{action.event, {}};
      for (const auto& f : further) d.further.push_back(f.event);
      dispatched.push_back(d);
    };
  }
  // The event name goes into the top level of the body, so a caller who wants an inner payload has
  // to nest it under its own "payload" key, as the status and tab_closed events do.
  void post(const std::string& event, Json payload = Json::object()) {
    payload["event"] = event;
    receiver->publish(event, payload, "127.0.0.1", "/event");
  }
};

// Two presses and a status event wait before the pass. The first press is dispatched, the second
// comes along as a further action, and the press posted from inside the dispatcher must be gone
// afterwards, so the second pass leaves the count at 1.
TEST_F(MainLoopPass, DispatchesOnlyTheFirstActionAndDropsWhatArrivesMeanwhile) {
  post("widget_save_open");
  post("widget_settings");
  post("status", Json{{"payload", Json{{"url", "https://gemini.google.com/app/x"}}}});
  loop.dispatcher = [this](const WidgetAction& action, const std::vector<WidgetAction>& further) {
    // Indexing an empty vector is undefined, so further is tested before its first element is
    // read.
    dispatched.push_back({action.event, {further.empty() ? "" : further[0].event}});
    post("widget_toggle_topmost");  // pressed while the save runs
  };
  EXPECT_EQ(run_main_loop_pass(loop), PassOutcome::keep_running);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].event, "widget_save_open");
  EXPECT_EQ(dispatched[0].further, std::vector<std::string>{"widget_settings"});
  EXPECT_TRUE(receiver->drain_widget_actions().empty()) << "the press during the dispatch is dropped";
  EXPECT_TRUE(loop.bridge_state->latest_status().has_value()) << "other events reach the bridge state";

  EXPECT_EQ(run_main_loop_pass(loop), PassOutcome::keep_running);
  EXPECT_EQ(dispatched.size(), 1u) << "nothing left to dispatch";
}

// The busy value exists only while the dispatcher runs, so it is read from inside the dispatcher,
// and again after the pass, when it must be null.
TEST_F(MainLoopPass, APressAnsweredWhileAnActionRunsLearnsWhatKeepsTheProgramBusy) {
  const struct {
    const char* event;
    const char* busy;
  } cases[] = {{"widget_scroll_snap", "scroll_snap"},
               {"widget_save_pending", "saving"},
               {"widget_toggle_realtime", "realtime"},
               {"widget_settings", "settings"}};
  for (const auto& c : cases) {
    post(c.event);
    // Declared anew for each case, so a value left by the previous case cannot satisfy the check
    // if the dispatcher is not called.
    Json during;
    loop.dispatcher = [&](const WidgetAction&, const std::vector<WidgetAction>&) {
      during = receiver->get_widget_state()["busy"];
    };
    run_main_loop_pass(loop);
    EXPECT_EQ(during, c.busy) << c.event;
    EXPECT_TRUE(receiver->get_widget_state()["busy"].is_null()) << "free again after " << c.event;
  }
}

// The closed tab wins although the save press was queued first: the pass reports tab_closed, sets
// the flag in the bridge runtime and leaves the press undispatched.
TEST_F(MainLoopPass, ATabClosedEventEndsTheLoopBeforeAnyDispatch) {
  post("widget_save_open");
  post("tab_closed", Json{{"payload", Json{{"tabId", 3}}}});
  EXPECT_EQ(run_main_loop_pass(loop), PassOutcome::tab_closed);
  EXPECT_TRUE(loop.bridge_runtime->tab_closed);
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(MainLoopPass, FailingStepsAreSwallowedButADispatcherFailureEscapes) {
  int ticks = 0;
  loop.on_tick = [&] {
    // Counted before the throw, so the count shows that the tick ran even though it never
    // finishes.
    ++ticks;
    throw std::runtime_error("import pump broke");
  };
  post("widget_settings");
  loop.dispatcher = [](const WidgetAction&, const std::vector<WidgetAction>&) { throw std::runtime_error("boom"); };
  EXPECT_THROW(run_main_loop_pass(loop), std::runtime_error);
  EXPECT_EQ(ticks, 1);
}

TEST_F(MainLoopPass, WithoutAReceiverPassesKeepRunning) {
  // Drops only the loop's reference; the fixture still owns the receiver. A pass with no queue to
  // read has to report keep_running like an idle one.
  loop.receiver.reset();
  EXPECT_EQ(run_main_loop_pass(loop), PassOutcome::keep_running);
}

// The capabilities are stored as given, while realtime_state and dialog_topmost are seeded as
// values of their own: realtime is true as a capability, yet its state starts as false. The later
// language change has to reach the receiver without another call to init_widget_state_push.
TEST_F(MainLoopPass, WidgetStateIsSeededAndFollowsTheLanguage) {
  set_lang_override("ja");
  const int listener = init_widget_state_push(receiver, Json{{"realtime", true}, {"toggle_topmost", true}});
  ASSERT_NE(listener, 0);
  const Json state = receiver->get_widget_state();
  EXPECT_EQ(state["lang"], "ja");
  EXPECT_EQ(state["capabilities"], (Json{{"realtime", true}, {"toggle_topmost", true}}));
  EXPECT_EQ(state["realtime_state"], false);
  EXPECT_EQ(state["dialog_topmost"], true);
  set_lang_override("en");
  EXPECT_EQ(receiver->get_widget_state()["lang"], "en");
  // The listener goes first, so clearing the override no longer reaches it. The override is set
  // through a free function and not held by the fixture, so the test has to undo it for the tests
  // that follow.
  remove_lang_listener(listener);
  set_lang_override(std::nullopt);
}

// The loop's life: the shutdown chain runs on every way out.
class MainLoopCoreRun : public MainLoopPass {
 protected:
  // A count and not a flag, so a chain that ran twice would be noticed as well as one that never
  // ran.
  int finally_runs = 0;
  // Stays empty until the run calls the dispatcher factory, which makes it proof that the services
  // were handed over.
  std::optional<SaveServices> seen;

  // The copied loop loses its dispatcher, so the one that runs has to come from
  // dispatcher_factory. The factory reads the fixture's loop.dispatcher when it is called, so a
  // test sets that before the run. The lambdas hold this, so the core must not outlive the
  // fixture.
  MainLoopCore core() {
    MainLoopCore c;
    c.default_save_dir = home.root() / "saves" / "Gemini_Quillet_Log";
    c.loop = loop;
    c.loop.dispatcher = nullptr;
    c.services.receiver = receiver;
    c.dispatcher_factory = [this](const SaveServices& services) {
      seen = services;
      return loop.dispatcher;
    };
    c.finally_chain = [this] { ++finally_runs; };
    return c;
  }
};

TEST_F(MainLoopCoreRun, EndsOnAClosedTabAfterPreparing) {
  // Queued before the run, so the loop has a reason to end and the call returns.
  post("tab_closed");
  MainLoopCore c = core();
  run_main_loop_core(c);
  EXPECT_EQ(finally_runs, 1);
  EXPECT_TRUE(std::filesystem::is_directory(c.default_save_dir)) << "the save folder is made before the loop";
  ASSERT_TRUE(seen.has_value());
  // Asserted before the call below, because calling an empty std::function throws
  // std::bad_function_call.
  ASSERT_TRUE(seen->save_once) << "a save without the pipeline must answer, not crash";
  EXPECT_FALSE(seen->save_once(SaveMode::save, std::nullopt));
  EXPECT_TRUE(receiver->get_widget_state().contains("dialog_topmost"));
}

// The exception has to come out with its own type, std::logic_error, after the shutdown chain has
// run exactly once.
TEST_F(MainLoopCoreRun, ADispatcherFailureRunsTheShutdownChainAndIsRethrown) {
  post("widget_save_open");
  loop.dispatcher = [](const WidgetAction&, const std::vector<WidgetAction>&) { throw std::logic_error("save broke"); };
  EXPECT_THROW(run_main_loop_core(core()), std::logic_error);
  EXPECT_EQ(finally_runs, 1);
}

TEST_F(MainLoopCoreRun, AStopRequestEndsTheLoop) {
  // Already true when the run starts, so no event is needed to end it. The core keeps only a
  // pointer, so the flag is declared first and outlives it.
  std::atomic<bool> stop{true};
  MainLoopCore c = core();
  c.stop_requested = &stop;
  run_main_loop_core(c);
  EXPECT_EQ(finally_runs, 1);
}

}  // namespace
}  // namespace quillet
