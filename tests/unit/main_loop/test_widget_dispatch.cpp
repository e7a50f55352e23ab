/*
 * Drives the widget dispatcher with hand-made actions and checks which save, dialog or setting
 * each one leads to. Most tests build their dependencies from a Recorder, whose lambdas write to
 * one shared call log, so the order of effects can be compared as a list of strings. Saves are
 * kept apart with their mode and snapshot. One test leaves the settings functions at their
 * defaults and goes through the real settings file instead. Failures are injected by replacing
 * single functions in the dependencies before the dispatcher is made.
 */
#include <gtest/gtest.h>

#include "core/main_loop/widget_dispatch.h"
#include "core/settings/settings_store.h"
#include "support/test_support.h"

namespace {

using quillet::Json;
using quillet::SaveMode;
using quillet::SavePendingResult;
using quillet::WidgetAction;
using quillet::WidgetDispatchDeps;

// Records what the handlers did.
struct Recorder {
  // One log for dialogs, settings and state pushes, so the tests can check order across them.
  // Saves are not in it; they go to the list below.
  std::vector<std::string> calls;
  std::vector<std::pair<SaveMode, std::optional<Json>>> saves;
  // Read at the time of the save, so a test can change it after the dispatcher has been built.
  bool save_answer = true;
  Json settings = Json{{"DIALOG_TOPMOST", true}};
  SavePendingResult pending_result{"open", Json{{"messages", Json::array({1})}}, ""};
  std::vector<WidgetAction> pending_initial;

  // Every lambda holds this, so the Recorder must stay in place and outlive any dispatcher made
  // from the result. In return, later changes to its fields take effect at once.
  WidgetDispatchDeps deps() {
    WidgetDispatchDeps d;
    d.save_once = [this](SaveMode mode, const std::optional<Json>& snap) {
      saves.emplace_back(mode, snap);
      return save_answer;
    };
    d.dialogs.show_save_complete_notice = [this](const std::string&) { calls.push_back("notice"); };
    d.dialogs.show_settings_panel = [this] {
      calls.push_back("settings");
      return true;
    };
    d.dialogs.show_save_pending_dialog = [this](auto, const std::vector<WidgetAction>& initial, int timeout_ms,
                                                int min_ms) {
      // Both times go into the log entry, so a changed timeout or minimum fails the comparison of
      // calls.
      calls.push_back("pending:" + std::to_string(timeout_ms) + "/" + std::to_string(min_ms));
      pending_initial = initial;
      return pending_result;
    };
    d.dialogs.lift_all_dialog_roots = [this] { calls.push_back("lift"); };
    d.dialogs.apply_topmost_to_all = [this](bool v) { calls.push_back(std::string("apply:") + (v ? "1" : "0")); };
    d.merge_widget_state = [this](const Json& j) { calls.push_back("state:" + j.dump()); };
    d.load_settings = [this] { return settings; };
    // Writes into the same settings that load_settings returns, so a second toggle starts from
    // what the first one stored.
    d.apply_setting = [this](const std::string& key, const Json& value) -> std::optional<Json> {
      settings[key] = value;
      calls.push_back("set:" + key + "=" + value.dump());
      return value;
    };
    return d;
  }
};

// Builds the body in the nesting the extraction expects: the snapshot sits under payload, not at
// the top level.
WidgetAction save_open(const Json& snapshot) {
  return {"widget_save_open", Json{{"event", "widget_save_open"}, {"payload", Json{{"snapshot", snapshot}}}}};
}

// A snapshot counts only if body, payload and snapshot are maps and messages is a list with at
// least one entry. The "no payload" row carries a good snapshot one level too high and must still
// be turned down.
TEST(WidgetSnapshotExtraction, Table) {
  const Json good{{"url", "u"}, {"messages", Json::array({Json{{"role", "user"}}})}};
  struct Case {
    const char* name;
    WidgetAction action;
    bool present;
  };
  const std::vector<Case> cases = {
      {"snapshot with messages", save_open(good), true},
      {"empty messages", save_open(Json{{"messages", Json::array()}}), false},
      {"messages not a list", save_open(Json{{"messages", "x"}}), false},
      {"snapshot not a map", save_open(Json("x")), false},
      {"no payload", WidgetAction{"widget_save_open", Json{{"snapshot", good}}}, false},
      {"body not a map", WidgetAction{"widget_save_open", Json::array()}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillet::extract_widget_save_open_snapshot(c.action).has_value(), c.present) << c.name;
}

// Each of the three actions lifts the dialogs first, whatever the save answers. The notice depends
// on the answer: the third save returns false, so the log ends with a lift and no notice.
TEST(WidgetDispatch, SavesLiftDialogsRunTheirModeAndShowTheNoticeOnSuccess) {
  Recorder rec;
  auto dispatch = quillet::make_widget_dispatcher(rec.deps());
  const Json snap{{"messages", Json::array({1})}};
  dispatch(save_open(snap), {});
  dispatch({"widget_scroll_snap", Json::object()}, {});
  rec.save_answer = false;
  dispatch({"widget_toggle_realtime", Json::object()}, {});
  ASSERT_EQ(rec.saves.size(), 3u);
  EXPECT_EQ(rec.saves[0].first, SaveMode::save);
  EXPECT_EQ(rec.saves[0].second, snap);
  EXPECT_EQ(rec.saves[1].first, SaveMode::scroll_snap);
  EXPECT_EQ(rec.saves[2].first, SaveMode::realtime);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"lift", "notice", "lift", "notice", "lift"}));
}

// The queued save press carries messages [2] and the dialog answers with messages [1]. The queued
// press must reach the dialog as its initial actions, while the save has to use the snapshot the
// dialog returned.
TEST(WidgetDispatch, SavePendingHandsOverTheFurtherActionsAndSavesTheSnapshotItGot) {
  Recorder rec;
  auto dispatch = quillet::make_widget_dispatcher(rec.deps());
  const WidgetAction open = save_open(Json{{"messages", Json::array({2})}});
  dispatch({"widget_save_pending", Json::object()}, {open});
  ASSERT_EQ(rec.pending_initial.size(), 1u);
  EXPECT_EQ(rec.pending_initial[0].event, "widget_save_open");
  // 300000 ms is a wait of five minutes at most; 300 is passed as the minimum, also in
  // milliseconds.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"lift", "pending:300000/300", "notice"}));
  ASSERT_EQ(rec.saves.size(), 1u);
  EXPECT_EQ(rec.saves[0].second, rec.pending_result.snapshot);

  // Neither status brings a snapshot, so nothing may be saved.
  for (const char* status : {"timeout", "error"}) {
    Recorder r;
    r.pending_result = {status, std::nullopt, "boom"};
    quillet::make_widget_dispatcher(r.deps())({"widget_save_pending", Json::object()}, {});
    EXPECT_TRUE(r.saves.empty()) << status;
  }
  Recorder failing;
  auto deps = failing.deps();
  // A dialog that throws has to be absorbed by the dispatcher and count as no snapshot, so the
  // loop that called it goes on.
  deps.dialogs.show_save_pending_dialog = [](auto, auto&, int, int) -> SavePendingResult {
    throw std::runtime_error("x");
  };
  EXPECT_NO_THROW(quillet::make_widget_dispatcher(deps)({"widget_save_pending", Json::object()}, {}));
  EXPECT_TRUE(failing.saves.empty());
}

TEST(WidgetDispatch, TopmostToggleFlipsPersistsAppliesAndTellsTheExtensionWithoutLifting) {
  Recorder rec;
  auto dispatch = quillet::make_widget_dispatcher(rec.deps());
  dispatch({"widget_toggle_topmost", Json::object()}, {});
  // The order matters here: the setting is stored first, then applied to the open dialogs, then
  // pushed as widget state. No "lift" appears, unlike for saves and settings.
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"set:DIALOG_TOPMOST=false", "apply:0", R"(state:{"dialog_topmost":false})"}));
  rec.calls.clear();
  // A text value is understood too: "off" counts as false, so the toggle stores true.
  rec.settings["DIALOG_TOPMOST"] = "off";
  dispatch({"widget_toggle_topmost", Json::object()}, {});
  EXPECT_EQ(rec.calls.front(), "set:DIALOG_TOPMOST=true");

  rec.calls.clear();
  auto deps = rec.deps();
  // The store fails before anything is applied or pushed, so dialogs and widget keep agreeing with
  // the setting that is still in force.
  deps.apply_setting = [](const std::string&, const Json&) -> std::optional<Json> {
    throw std::runtime_error("read-only");
  };
  quillet::handle_widget_toggle_topmost({"widget_toggle_topmost", Json::object()}, deps);
  EXPECT_TRUE(rec.calls.empty()) << "a failed update changes nothing else";
}

TEST(WidgetDispatch, TopmostTogglePersistsInTheRealSettingsFile) {
  quillet::testing::ScopedDataHome data_home;
  // Held without a value during the test, so a variable set in the surrounding shell plays no
  // part.
  quillet::testing::ScopedEnv env("DIALOG_TOPMOST", std::nullopt);
  WidgetDispatchDeps deps;  // the settings store's own load and update
  std::vector<Json> pushed;
  deps.merge_widget_state = [&](const Json& j) { pushed.push_back(j); };
  // Nothing has been stored yet, and the result is false, so the setting counts as on by default.
  // The second toggle must read back what the first one wrote.
  quillet::handle_widget_toggle_topmost({"widget_toggle_topmost", Json::object()}, deps);
  EXPECT_EQ(quillet::load_settings()["DIALOG_TOPMOST"], false);
  quillet::handle_widget_toggle_topmost({"widget_toggle_topmost", Json::object()}, deps);
  EXPECT_EQ(quillet::load_settings()["DIALOG_TOPMOST"], true);
  EXPECT_EQ(pushed, (std::vector<Json>{Json{{"dialog_topmost", false}}, Json{{"dialog_topmost", true}}}));
}

TEST(WidgetDispatch, SettingsAndUnknownActions) {
  Recorder rec;
  auto dispatch = quillet::make_widget_dispatcher(rec.deps());
  dispatch({"widget_settings", Json::object()}, {});
  // An unknown event leaves no trace at all, not even a lift; both log entries below come from the
  // settings action.
  dispatch({"widget_fly_to_moon", Json::object()}, {});
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"lift", "settings"}));
  EXPECT_TRUE(rec.saves.empty());

  auto deps = rec.deps();
  deps.dialogs.show_settings_panel = []() -> bool { throw std::runtime_error("window broken"); };
  // An empty std::function throws when called, so the save press below checks that a missing save
  // function does not reach the caller as an exception.
  deps.save_once = nullptr;
  EXPECT_NO_THROW(quillet::make_widget_dispatcher(deps)({"widget_settings", Json::object()}, {}));
  EXPECT_NO_THROW(quillet::make_widget_dispatcher(deps)(save_open(Json::object()), {}));
}

}  // namespace
