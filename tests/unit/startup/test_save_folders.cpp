/*
 * Settles which folder saves go to, from the pure rules up to the answer for the running program.
 * The lower functions take settings, environment value and default folder as arguments, so they
 * are checked with plain tables. The upper ones read the process environment, the disk and an
 * override of the program folder, so those are put in place before each call. A folder chosen by
 * the user comes first, then the documents folder, and the layout around the program decides when
 * it is portable or no documents folder is known.
 */
#include <gtest/gtest.h>

#include "common/env.h"
#include "core/runtime/save_dir.h"
#include "core/settings/settings_internal.h"
#include "core/startup/save_root.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quillet::Json;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

struct SaveDirCase {
  const char* name;
  // May be any JSON value, not just an object: one row passes a bare string.
  Json settings;
  // Handed over as an argument; the table does not touch the process environment.
  std::optional<std::string> env;
  fs::path expected;
};

TEST(SaveFolderResolution, Table) {
  // Already ends in the sub-folder's name. With the sub-folder switched off and no folder chosen,
  // the answer is therefore the parent, /opt/app.
  const fs::path default_dir = "/opt/app/Gemini_Quillet_Log";
  // A missing sub-folder switch counts as on, so "/d/Logs" alone becomes
  // /d/Logs/Gemini_Quillet_Log. The switch may also be text such as "off". A blank environment
  // value does not hide the setting, and a folder of the wrong type is treated as if none were
  // set.
  const std::vector<SaveDirCase> cases = {
      {"setting folder, sub-folder on", Json{{"SAVE_DIRECTORY", "/d/Logs"}, {"USE_QUILLET_LOG_SUBFOLDER", true}},
       std::nullopt, "/d/Logs/Gemini_Quillet_Log"},
      {"setting folder, sub-folder off", Json{{"SAVE_DIRECTORY", "/d/Logs"}, {"USE_QUILLET_LOG_SUBFOLDER", false}},
       std::nullopt, "/d/Logs"},
      {"setting folder is trimmed", Json{{"SAVE_DIRECTORY", "  /d/Logs \t"}}, std::nullopt,
       "/d/Logs/Gemini_Quillet_Log"},
      {"no folder, sub-folder on", Json{{"SAVE_DIRECTORY", ""}}, std::nullopt, default_dir},
      {"no folder, sub-folder off", Json{{"USE_QUILLET_LOG_SUBFOLDER", false}}, std::nullopt, "/opt/app"},
      {"sub-folder switch as text", Json{{"USE_QUILLET_LOG_SUBFOLDER", "off"}, {"SAVE_DIRECTORY", "/d"}}, std::nullopt,
       "/d"},
      {"environment wins over the setting", Json{{"SAVE_DIRECTORY", "/d/Logs"}}, std::string(" /e/Env "),
       "/e/Env/Gemini_Quillet_Log"},
      {"blank environment is ignored", Json{{"SAVE_DIRECTORY", "/d/Logs"}}, std::string("  "),
       "/d/Logs/Gemini_Quillet_Log"},
      {"unreadable settings keep the defaults", Json("garbage"), std::nullopt, default_dir},
      {"wrong-typed folder is ignored", Json{{"SAVE_DIRECTORY", 5}}, std::nullopt, default_dir},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillet::resolve_save_dir(c.settings, c.env, default_dir, "Gemini_Quillet_Log"), c.expected) << c.name;
}

TEST(SaveFolderResolution, HomeFolderIsExpanded) {
  // Fixes what "~" stands for, so that the expected path does not depend on who runs the test.
  ScopedEnv home("HOME", "/home/tester");
  EXPECT_EQ(quillet::resolve_save_dir(Json{{"SAVE_DIRECTORY", "~/Logs"}}, std::nullopt, "/x/y", "Sub"),
            "/home/tester/Logs/Sub");
}

TEST(SaveFolderResolution, CurrentSaveDirReadsTheEnvironmentEachCall) {
  ScopedEnv env("SAVE_DIRECTORY", std::nullopt);
  EXPECT_EQ(quillet::current_save_dir("/a/Gemini_Quillet_Log"), "/a/Gemini_Quillet_Log");
  // Changes the variable between two calls with the same argument: a value remembered from the
  // first call would fail the next check. The first call also shows that the default gets no
  // second sub-folder.
  quillet::set_env("SAVE_DIRECTORY", "/b");
  EXPECT_EQ(quillet::current_save_dir("/a/Gemini_Quillet_Log"), "/b/Gemini_Quillet_Log");
}

TEST(DefaultSaveRoot, FollowsTheProgramFolderLayout) {
  TempDir tmp;
  const fs::path x = tmp.path() / "X";
  // The rule for an App folder looks at the disk, so the grandparent has to exist for the
  // two-levels-up rows. The "gone" folder in the table is deliberately not created.
  fs::create_directories(x / "Gemini_Quillet" / "App");
  fs::create_directories(tmp.path() / "build_exe" / "dist" / "Gemini_Quillet");
  struct Case {
    const char* name;
    fs::path app_dir;
    fs::path expected;
  };
  // For X/Gemini_Quillet/App the saves go to X/Gemini_Quillet_Log, outside the program's own
  // folder. A trailing separator must not change that, although std::filesystem then reports an
  // empty file name. The build_exe row needs both folder names: with dist alone the saves go
  // inside the program folder.
  const std::vector<Case> cases = {
      {"App folder: two levels up", x / "Gemini_Quillet" / "App", x / "Gemini_Quillet_Log"},
      {"App folder with trailing separator", (x / "Gemini_Quillet" / "App").string() + "/", x / "Gemini_Quillet_Log"},
      {"App folder whose grandparent is missing: one level up", tmp.path() / "gone" / "Parent" / "App",
       tmp.path() / "gone" / "Parent" / "Gemini_Quillet_Log"},
      {"App folder at the top: its parent", "/App", "/Gemini_Quillet_Log"},
      {"build_exe/dist/<tool>: next to build_exe", tmp.path() / "build_exe" / "dist" / "Gemini_Quillet",
       tmp.path() / "Gemini_Quillet_Log"},
      {"dist without build_exe: inside", tmp.path() / "dist" / "Gemini_Quillet",
       tmp.path() / "dist" / "Gemini_Quillet" / "Gemini_Quillet_Log"},
      {"any other folder: inside", tmp.path() / "bin", tmp.path() / "bin" / "Gemini_Quillet_Log"},
  };
  // The save folder's name is the tool name passed here with "_Log" added.
  for (const auto& c : cases) EXPECT_EQ(quillet::default_save_root(c.app_dir, "Gemini_Quillet"), c.expected) << c.name;
}

#ifndef _WIN32
// Where a person's documents are: the variable, the file xdg-user-dirs writes, or ~/Documents.
TEST(DocumentsFolder, FollowsTheUserDirsRules) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path config = tmp.path() / "config";
  fs::create_directories(config);
  ScopedEnv home_env("HOME", home.string());
  // Together with HOME this keeps the lookup inside the temporary folder, so the user-dirs file of
  // whoever runs the test has no effect.
  ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> user_dirs;  // content of user-dirs.dirs; absent: no file
    fs::path expected;
  };
  // The variable comes first, then the file, then ~/Documents. "$HOME" reaches the function as
  // literal text, because no shell is involved, so the function has to expand it itself. None of
  // the expected folders under home are created: the answer does not depend on their existence.
  const std::vector<Case> cases = {
      {"nothing set: ~/Documents", std::nullopt, std::nullopt, home / "Documents"},
      {"variable with $HOME", std::string("$HOME/Docs"), std::nullopt, home / "Docs"},
      {"variable, absolute", std::string("/srv/papers"), std::nullopt, "/srv/papers"},
      {"blank variable: the file", std::string("  "), std::string("XDG_DOCUMENTS_DIR=\"$HOME/文書\"\n"), home / "文書"},
      {"file as xdg-user-dirs writes it", std::nullopt,
       std::string("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/ドキュメント\"\n"),
       home / "ドキュメント"},
      {"variable wins over the file", std::string("/v"), std::string("XDG_DOCUMENTS_DIR=\"/f\"\n"), "/v"},
      {"file without the entry: ~/Documents", std::nullopt, std::string("XDG_MUSIC_DIR=\"$HOME/Music\"\n"),
       home / "Documents"},
      {"relative value is not valid: ~/Documents", std::nullopt, std::string("XDG_DOCUMENTS_DIR=\"Docs\"\n"),
       home / "Documents"},
  };
  for (const auto& c : cases) {
    ScopedEnv variable("XDG_DOCUMENTS_DIR", c.variable);
    // Clears what an earlier row may have written, so that a row without content really has no
    // file. Removing a file that does not exist is no error for fs::remove.
    fs::remove(config / "user-dirs.dirs");
    if (c.user_dirs) quillet::testing::write_text(config / "user-dirs.dirs", *c.user_dirs);
    EXPECT_EQ(quillet::platform::documents_dir(), c.expected) << c.name;
  }
}
#endif

// Saves must never land inside the program's tree: a rebuild or an uninstall would take them.
TEST(ProgramDefaultSaveRoot, DocumentsFolderUnlessPortable) {
  TempDir tmp;
  // Neither an App folder nor one under build_exe/dist, so the layout rule puts the saves inside
  // it.
  const fs::path program = tmp.path() / "build" / "bin";
  fs::create_directories(program);
  const fs::path docs = tmp.path() / "Documents";
  EXPECT_EQ(quillet::program_default_save_root(program, "Gemini_Quillet", docs), docs / "Gemini_Quillet_Log");
  EXPECT_EQ(quillet::program_default_save_root(program, "Gemini_Quillet", std::nullopt), program / "Gemini_Quillet_Log")
      << "without a documents folder (Windows) the layout rule holds";
  // An empty file is enough: the marker counts by its presence, and it outranks the documents
  // folder that is still passed in.
  quillet::testing::write_text(program / ".portable", "");
  EXPECT_EQ(quillet::program_default_save_root(program, "Gemini_Quillet", docs), program / "Gemini_Quillet_Log")
      << "a portable program keeps its saves beside itself";
}

#ifndef _WIN32
TEST(DefaultSaveDirectory, RunningProgramSavesIntoTheDocumentsFolder) {
  TempDir tmp;
  // A folder set here would win over the documents folder and hide what is being checked.
  ScopedEnv save("SAVE_DIRECTORY", std::nullopt);
  ScopedEnv docs("XDG_DOCUMENTS_DIR", (tmp.path() / "Docs").string());
  const fs::path program = tmp.path() / "bin";
  fs::create_directories(program);
  quillet::settings_detail::set_app_dir_override(program);
  EXPECT_EQ(quillet::default_save_directory(), tmp.path() / "Docs" / "Gemini_Quillet_Log");
  quillet::testing::write_text(program / ".portable", "");
  EXPECT_EQ(quillet::default_save_directory(), program / "Gemini_Quillet_Log");
  // The override outlives this test, and later calls in the same process would still see the
  // temporary folder. The checks above are EXPECT, which carry on after a mismatch, so this reset
  // is reached even then.
  quillet::settings_detail::set_app_dir_override(std::nullopt);
  // A folder chosen in the settings is used as it stands (with the log sub-folder).
  EXPECT_EQ(quillet::resolve_save_dir(Json{{"SAVE_DIRECTORY", (tmp.path() / "Mine").string()}}, std::nullopt,
                                      tmp.path() / "Docs" / "Gemini_Quillet_Log", "Gemini_Quillet_Log"),
            tmp.path() / "Mine" / "Gemini_Quillet_Log");
}
#endif

TEST(DefaultSaveDirectory, EnvironmentFolderIsExpandedAndAbsolute) {
  ScopedEnv home("HOME", "/home/tester");
  {
    // The folder is taken as it is, without the log sub-folder that current_save_dir adds. The
    // inner block ends this guard before another one takes over the same variable.
    ScopedEnv env("SAVE_DIRECTORY", " ~/Saved ");
    EXPECT_EQ(quillet::default_save_directory(), "/home/tester/Saved");
  }
  // An empty value counts as not set. What follows then depends on the machine, so only the
  // properties that hold everywhere are checked.
  ScopedEnv env("SAVE_DIRECTORY", "");
  const fs::path dir = quillet::default_save_directory();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_EQ(dir.filename(), "Gemini_Quillet_Log");
}

}  // namespace
