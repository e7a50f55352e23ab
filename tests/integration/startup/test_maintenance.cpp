/*
 * Runs the maintenance switches from argument parsing to the result code, the message boxes and
 * the state left on disk or in the settings. Switches reach run_maintenance_if_requested or the
 * single reset functions, which take their view of Chrome and of the settings from a
 * MaintenanceDeps. ResetFixture fills the process hooks and works on a real temporary folder,
 * while GeometryFixture replaces the settings store with a Json in memory. A MessageBoxScript has
 * to exist before a reset is called: its list holds the answers to yes/no questions, and shown()
 * records the boxes in order. Both fixtures set LANGUAGE to "ja", which is why most of the
 * expected texts are Japanese.
 */
#include <gtest/gtest.h>

#include "core/settings/settings_store.h"
#include "core/startup/command_line.h"
#include "edition/gemini/app/maintenance.h"
#include "edition/gemini/edition.h"
#include "platform/message_box.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace gemini = quillet::gemini;
using quillet::Json;
namespace platform = quillet::platform;
using quillet::platform::MessageBoxScript;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

TEST(CommandLine, OnlyWholeTrimmedSwitchesCount) {
  // The program name is dropped, the outer blanks of a switch are trimmed and blank entries
  // vanish, so five argv entries leave two. "x" stays because parsing does not judge whether a
  // switch is known.
  const char* argv[] = {"prog", "  --reset-profile  ", "", "   ", "x"};
  EXPECT_EQ(quillet::parse_argv(5, argv), (std::vector<std::string>{"--reset-profile", "x"}));
  struct Case {
    std::vector<std::string> args;
    bool maintenance;
  };
  // A switch counts on an exact, case-sensitive match of the whole argument: a value after "=",
  // one letter more or capitals make it an ordinary argument. An empty list is no maintenance run
  // either.
  const std::vector<Case> cases = {
      {{"--reset-profile"}, true},
      {{"--reset-dialog-geometry"}, true},
      {{"--reset-profile=1"}, false},
      {{"--reset-profiles", "--RESET-PROFILE"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(quillet::is_maintenance_argv(c.args), c.maintenance);
}

// A profile folder under a temporary CHROME_USER_DATA_DIR, no Chrome running, boxes scripted.
struct ResetFixture {
  // The members are built in the order written, and later ones use earlier ones: tmp must exist
  // before profile, and profile before env. Moving env above profile would read an unbuilt path.
  quillet::testing::ScopedDataHome data_home;
  ScopedEnv lang{"LANGUAGE", "ja"};
  TempDir tmp;
  fs::path profile = tmp.path() / "chrome_user_data";
  // The blanks around the path are deliberate. The folder check in find_chrome_pids and the later
  // look at profile on disk hold only if the value is trimmed before use.
  ScopedEnv env{"CHROME_USER_DATA_DIR", " " + profile.string() + " "};
  gemini::MaintenanceDeps deps;
  bool chrome_alive = false;
  // The hooks capture this, so a fixture has to stay where it was built; a copy would still read
  // the flags and paths of the first object.
  ResetFixture() {
    gemini::register_edition();
    // Reports one made-up process id for the profile folder, so that chrome_alive alone decides
    // whether Chrome counts as running. The check inside fails any test in which the reset asks
    // about another folder.
    deps.find_chrome_pids = [this](const std::string& folder) {
      EXPECT_EQ(folder, profile.string());
      return std::set<quillet::platform::ProcessId>{4242};
    };
    deps.any_pid_alive = [this](const std::vector<quillet::platform::ProcessId>&) { return chrome_alive; };
  }
  // Lists the siblings of the profile whose names start with the backup prefix; rfind with
  // position 0 is a starts-with test. The profile folder itself lacks ".bak_" and is left out. The
  // order of directory_iterator is unspecified, so index a result only when there is exactly one.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      if (entry.path().filename().string().rfind("chrome_user_data.bak_", 0) == 0) out.push_back(entry.path());
    return out;
  }
};

TEST(ProfileReset, MovesTheProfileAsideAndCreatesAnEmptyOne) {
  ResetFixture f;
  f.tmp.write("chrome_user_data/Default/Preferences", "{}");
  // One answer is enough for two boxes: the yes/no question takes it, and the closing info box
  // needs none.
  MessageBoxScript boxes({true});
  EXPECT_TRUE(gemini::run_maintenance_if_requested({"--reset-profile"}, f.deps));
  // Has to be an ASSERT, since the next lines index backups()[0] and would read past the end of an
  // empty list.
  ASSERT_EQ(f.backups().size(), 1u);
  EXPECT_TRUE(fs::exists(f.backups()[0] / "Default" / "Preferences"));
  EXPECT_TRUE(fs::is_directory(f.profile));
  // The old content sits in the backup and the folder exists again with nothing in it, which tells
  // a move from a copy.
  EXPECT_TRUE(fs::is_empty(f.profile));
  const auto shown = boxes.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Quillet");
  EXPECT_NE(shown[0].message.find("対象フォルダ: " + f.profile.string()), std::string::npos);
  EXPECT_TRUE(shown[0].yes_no());
  EXPECT_EQ(shown[1].kind, platform::MessageKind::info);
  EXPECT_NE(shown[1].message.find("バックアップ: " + f.backups()[0].string()), std::string::npos);
}

// With no folder to move, the reset still succeeds and creates the profile. The closing text names
// a backup path although nothing with that prefix exists on disk, so the message is no proof that
// a backup was made.
TEST(ProfileReset, MissingProfileIsCreatedAndABackupPathStillReported) {
  ResetFixture f;
  MessageBoxScript boxes({true});
  EXPECT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceDone);
  EXPECT_TRUE(fs::is_directory(f.profile));
  EXPECT_TRUE(f.backups().empty());
  EXPECT_NE(boxes.shown().back().message.find("chrome_user_data.bak_"), std::string::npos);
}

// The profile holds a different file before each reset, so each run has something to move. Two
// calls in a row usually land in the same second, and two folders remain only if the second backup
// gets a name of its own.
TEST(ProfileReset, TwoResetsInOneSecondKeepBothBackups) {
  ResetFixture f;
  MessageBoxScript boxes({true, true});
  f.tmp.write("chrome_user_data/first", "1");
  ASSERT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceDone);
  f.tmp.write("chrome_user_data/second", "2");
  ASSERT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceDone);
  EXPECT_EQ(f.backups().size(), 2u) << "a backup may fall in the same second; neither may be lost";
}

TEST(ProfileReset, EnglishUiAsksInEnglishButTheBusyTextStaysJapanese) {
  ResetFixture f;
  // Overrides the "ja" of the fixture. Being declared after f, it is destroyed first, so the
  // nested overrides unwind in reverse order.
  ScopedEnv lang("LANGUAGE", "en");
  MessageBoxScript boxes({false});
  EXPECT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceDeclined);
  ASSERT_EQ(boxes.shown().size(), 1u);
  // rfind with position 0 gives 0 only if the message starts with this text, so the wording, the
  // blank line and the folder are all fixed at the very start of the message.
  EXPECT_EQ(boxes.shown()[0].message.rfind("Reset the Chrome profile.\n\nTarget folder: " + f.profile.string(), 0), 0u);
  // The same script serves the second call. Its single answer is already used, which suffices
  // because a busy Chrome leads to a warning instead of a question.
  f.chrome_alive = true;
  EXPECT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceRefused);
  EXPECT_EQ(boxes.shown()[1].message.rfind("Chrome が起動中のためプロファイルをリセットできません。", 0), 0u);
}

TEST(ProfileReset, DeclinedOrBusyChangesNothing) {
  ResetFixture f;
  f.tmp.write("chrome_user_data/keep", "x");
  {
    // The inner scope ends this script before the next one starts, so the count of one box further
    // down covers the busy run alone.
    MessageBoxScript boxes({false});
    EXPECT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceDeclined);
  }
  f.chrome_alive = true;
  // The "yes" stays unused: if the reset asked in spite of a running Chrome, it would be accepted
  // and the "keep" file would be moved away, failing the checks below.
  MessageBoxScript boxes({true});
  EXPECT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceRefused);
  EXPECT_TRUE(fs::exists(f.profile / "keep"));
  EXPECT_TRUE(f.backups().empty());
  ASSERT_EQ(boxes.shown().size(), 1u) << "no question while Chrome runs";
  EXPECT_EQ(boxes.shown()[0].kind, platform::MessageKind::warning);
  EXPECT_NE(boxes.shown()[0].message.find("Chrome/Gemini_Quillet を終了してから"), std::string::npos);
}

TEST(ProfileReset, FailureShowsTheErrorBox) {
  ResetFixture f;
  // Writes a regular file at the path where the profile folder would be. With the profile set to a
  // "sub" below it, the operating system cannot create that directory.
  f.tmp.write("chrome_user_data", "a file where the folder should be");
  MessageBoxScript boxes({true});
  f.profile = f.profile / "sub";  // the folder cannot be created under a file
  // The variable set by the fixture still names the old path, so it has to be overridden along
  // with f.profile.
  ScopedEnv env("CHROME_USER_DATA_DIR", f.profile.string());
  // No process ids at all, so the run gets past the busy check and reaches the step that fails.
  f.deps.find_chrome_pids = [](const std::string&) { return std::set<quillet::platform::ProcessId>{}; };
  EXPECT_EQ(gemini::run_profile_reset(f.deps), gemini::kMaintenanceFailed);
  EXPECT_EQ(boxes.shown().back().kind, platform::MessageKind::error);
  EXPECT_NE(boxes.shown().back().message.find("プロファイルのリセットに失敗しました。"), std::string::npos);
}

// The settings document held in memory, as load_settings/save_settings see it.
struct GeometryFixture {
  quillet::testing::ScopedDataHome data_home;
  ScopedEnv lang{"LANGUAGE", "ja"};
  // Stands in for the settings file. The load hook returns a copy, so a change made by the reset
  // shows up here only after it goes through save_settings.
  Json stored;
  int saves = 0;
  gemini::MaintenanceDeps deps;
  GeometryFixture() {
    deps.load_settings = [this] { return stored; };
    deps.save_settings = [this](const Json& doc) {
      ++saves;
      stored = doc;
    };
  }
};

TEST(DialogGeometryReset, KeepsOnlyANonBlankChromeMain) {
  struct Case {
    const char* name;
    Json geometries;
    Json expected;
  };
  // Traces the rule on the map: of "title_confirm" and "chrome_main" only the latter survives, and
  // it too is dropped if it is blank or not text. A value that is no map, such as the string
  // "junk", becomes an empty object instead of an error.
  const std::vector<Case> cases = {
      {"several dialogs and chrome_main", Json{{"title_confirm", "300x200+1+2"}, {"chrome_main", "1200x800+0+0"}},
       Json{{"chrome_main", "1200x800+0+0"}}},
      {"blank chrome_main", Json{{"chrome_main", "  "}, {"settings", "1x1+0+0"}}, Json::object()},
      {"chrome_main not text", Json{{"chrome_main", Json{{"w", 1}}}}, Json::object()},
      {"not a map", Json("junk"), Json::object()},
  };
  for (const auto& c : cases) {
    GeometryFixture f;
    f.stored = Json{{"LANGUAGE", "ja"}, {"WINDOW_GEOMETRIES", c.geometries}, {"WINDOW_STATES", {{"a", "normal"}}}};
    MessageBoxScript boxes;
    EXPECT_EQ(gemini::run_dialog_geometry_reset(f.deps), gemini::kMaintenanceDone) << c.name;
    EXPECT_EQ(f.stored["WINDOW_GEOMETRIES"], c.expected) << c.name;
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside the Json would split the macro argument.
    EXPECT_EQ(f.stored["WINDOW_STATES"], (Json{{"a", "normal"}})) << "the rest of the document is kept";
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].message, "ダイアログ位置（WINDOW_GEOMETRIES）を初期化しました。");
  }
}

TEST(DialogGeometryReset, WorksOnTheRealSettingsFile) {
  quillet::testing::ScopedDataHome data_home;
  ScopedEnv lang("LANGUAGE", "ja");
  Json doc = quillet::load_settings();
  doc["WINDOW_GEOMETRIES"] = Json{{"title_confirm", "300x200+1+2"}, {"chrome_main", "1200x800+5+6"}};
  doc["WINDOW_STATES"] = Json{{"chrome_main", "maximized"}};
  quillet::save_settings(doc);
  MessageBoxScript boxes;
  // Passes no deps, so the defaults run against the settings store in the temporary data home.
  // This covers the wiring that the in-memory cases replace.
  EXPECT_TRUE(gemini::run_maintenance_if_requested({"--reset-dialog-geometry"}));
  const Json after = quillet::load_settings();
  EXPECT_EQ(after["WINDOW_GEOMETRIES"], (Json{{"chrome_main", "1200x800+5+6"}}));
  EXPECT_EQ(after["WINDOW_STATES"], (Json{{"chrome_main", "maximized"}}));
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, platform::MessageKind::info);
}

TEST(DialogGeometryReset, UnreadableOrUnwritableSettings) {
  GeometryFixture f;
  // A failed read counts as refused rather than failed, and saves stays 0: nothing may be written
  // when the current document is unknown, or the other settings would be lost.
  f.deps.load_settings = []() -> Json { throw std::runtime_error("store missing"); };
  MessageBoxScript boxes;
  EXPECT_EQ(gemini::run_dialog_geometry_reset(f.deps), gemini::kMaintenanceRefused);
  EXPECT_EQ(boxes.shown().back().message, "設定の読み込みに失敗しました。\n\nstore missing");
  EXPECT_EQ(f.saves, 0);

  GeometryFixture g;
  g.stored = Json{{"WINDOW_GEOMETRIES", Json::object()}};
  // Here the read works and the write throws, which gives the other result code. In both cases the
  // box shows a fixed heading, a blank line and the text of the exception.
  g.deps.save_settings = [](const Json&) { throw std::runtime_error("disk full"); };
  EXPECT_EQ(gemini::run_dialog_geometry_reset(g.deps), gemini::kMaintenanceFailed);
  EXPECT_EQ(boxes.shown().back().message, "ダイアログ位置の初期化に失敗しました。\n\ndisk full");
}

// The geometry switch comes first in the list, yet the profile question is the one shown, so
// precedence does not follow argument order. The call returns true even though the answer was no:
// true means that a switch was handled, not that something was reset.
TEST(Maintenance, BothSwitchesRunOnlyTheProfileResetAndNoSwitchRunsNothing) {
  ResetFixture f;
  GeometryFixture g;
  // The copied hooks still point into g, so g has to outlive the calls made with f.deps, and
  // g.saves counts what they write.
  f.deps.load_settings = g.deps.load_settings;
  f.deps.save_settings = g.deps.save_settings;
  MessageBoxScript boxes({false});
  EXPECT_TRUE(gemini::run_maintenance_if_requested({"--reset-dialog-geometry", "--reset-profile"}, f.deps));
  EXPECT_EQ(g.saves, 0);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].yes_no());
  EXPECT_FALSE(gemini::run_maintenance_if_requested({"--reset-profile=1"}, f.deps));
  EXPECT_EQ(boxes.shown().size(), 1u);
}

}  // namespace
