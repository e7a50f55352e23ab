#include <gtest/gtest.h>

#include "common/env.h"
#include "core/runtime/save_dir.h"
#include "core/startup/save_root.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quillet::Json;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

struct SaveDirCase {
  const char* name;
  Json settings;
  std::optional<std::string> env;
  fs::path expected;
};

TEST(SaveFolderResolution, Table) {
  const fs::path default_dir = "/opt/app/Gemini_Quillet_Log";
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
  ScopedEnv home("HOME", "/home/tester");
  EXPECT_EQ(quillet::resolve_save_dir(Json{{"SAVE_DIRECTORY", "~/Logs"}}, std::nullopt, "/x/y", "Sub"),
            "/home/tester/Logs/Sub");
}

TEST(SaveFolderResolution, CurrentSaveDirReadsTheEnvironmentEachCall) {
  ScopedEnv env("SAVE_DIRECTORY", std::nullopt);
  EXPECT_EQ(quillet::current_save_dir("/a/Gemini_Quillet_Log"), "/a/Gemini_Quillet_Log");
  quillet::set_env("SAVE_DIRECTORY", "/b");
  EXPECT_EQ(quillet::current_save_dir("/a/Gemini_Quillet_Log"), "/b/Gemini_Quillet_Log");
}

TEST(DefaultSaveRoot, FollowsTheProgramFolderLayout) {
  TempDir tmp;
  const fs::path x = tmp.path() / "X";
  fs::create_directories(x / "Gemini_Quillet" / "App");
  fs::create_directories(tmp.path() / "build_exe" / "dist" / "Gemini_Quillet");
  struct Case {
    const char* name;
    fs::path app_dir;
    fs::path expected;
  };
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
  for (const auto& c : cases) EXPECT_EQ(quillet::default_save_root(c.app_dir, "Gemini_Quillet"), c.expected) << c.name;
}

TEST(DefaultSaveDirectory, EnvironmentFolderIsExpandedAndAbsolute) {
  ScopedEnv home("HOME", "/home/tester");
  {
    ScopedEnv env("SAVE_DIRECTORY", " ~/Saved ");
    EXPECT_EQ(quillet::default_save_directory(), "/home/tester/Saved");
  }
  ScopedEnv env("SAVE_DIRECTORY", "");
  const fs::path dir = quillet::default_save_directory();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_EQ(dir.filename(), "Gemini_Quillet_Log");
}

}  // namespace
