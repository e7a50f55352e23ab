/*
 * Checks where the data folder lies and how settings of older installs are taken over. The folder
 * follows from an override variable, marker files beside the program, test mode and the platform's
 * usual locations. The take-over looks in the installs folder under the shared root, merges the
 * newest file beneath the current one and leaves a marker so that it does not run twice. Each test
 * builds its own folders and then calls the start-up function or the loader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/env.h"
#include "settings_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::slurp;

class SettingsFolders : public testing::SettingsTest {
 protected:
  fs::path exe() const { return exe_dir_.path(); }
  // Opening the stream already creates the file; nothing is written to it, because only its
  // existence matters.
  void touch(const fs::path& p) const { std::ofstream(p) << ""; }
  // This file exists once the take-over is finished, so its absence tells a skipped or postponed
  // run from a completed one.
  fs::path marker() const { return shared() / ".settings_migrated"; }
  /// An old install's settings file with its modification time `age` ago.
  void write_legacy(const std::string& install, const std::string& json, std::chrono::hours age) const {
    const fs::path p = shared() / "installs" / install / "settings.json";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << json;
    // The stream above was a temporary and is closed by now, so no later write can reset the time
    // set here.
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
};

// Each step adds a stronger choice while the weaker marker files stay in place: shared root, test
// subfolder, portable folder, override variable.
TEST_F(SettingsFolders, DataFolderOrder) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  EXPECT_EQ(data_dir(), shared());
  {
    ScopedEnv test_mode("QUILLET_TEST_MODE", " Yes ");
    EXPECT_TRUE(is_test_mode());
    EXPECT_EQ(data_dir(), shared() / "test");
  }
  touch(exe() / ".test");
  EXPECT_TRUE(is_test_mode());
  EXPECT_EQ(data_dir(), shared() / "test");
  touch(exe() / ".portable");
  EXPECT_EQ(data_dir(), exe() / "user_data") << "portable mode has no test subfolder";
  {
    // An override made only of spaces counts as not set.
    ScopedEnv blank("Gemini_Quillet_DATA_DIR", "   ");
    EXPECT_EQ(data_dir(), exe() / "user_data");
  }
  // The leading "~" is replaced by HOME, which is why HOME points to a temporary folder here.
  ScopedEnv overridden("Gemini_Quillet_DATA_DIR", "~/quillet data");
  EXPECT_EQ(data_dir(), home.path() / "quillet data");
}

TEST_F(SettingsFolders, SharedLocationFallsBackFromLocalToRoamingToHome) {
  using settings_detail::shared_root_from;
  const fs::path home = "/home/u";
  EXPECT_EQ(shared_root_from(fs::path("/l"), fs::path("/r"), home), fs::path("/l/Gemini_Quillet"));
  EXPECT_EQ(shared_root_from(std::nullopt, fs::path("/r"), home), fs::path("/r/Gemini_Quillet"));
  // An empty path is treated like a missing one. The home fallback uses a hidden lower-case folder
  // name, unlike the other two.
  EXPECT_EQ(shared_root_from(fs::path(), std::nullopt, home), fs::path("/home/u/.gemini_quillet"));

  testing::TempDir xdg;
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg_env("XDG_DATA_HOME", xdg.path().string());
  EXPECT_EQ(data_dir(), xdg.path() / "Gemini_Quillet");
}

TEST_F(SettingsFolders, PortableSettingsLiveBesideTheProgram) {
  touch(exe() / ".portable");
  // Gives a take-over something to find, so the empty TAG_LIST below shows that none took place.
  write_legacy("old", R"({"TAG_LIST": ["old"]})", std::chrono::hours(1));
  EXPECT_EQ(apply_setting("LANGUAGE", "en"), Json("en"));
  EXPECT_EQ(Json::parse(slurp(exe() / "user_data" / "settings.json"))["LANGUAGE"], "en");
  migrate_settings_at_start();
  EXPECT_EQ(load_settings()["TAG_LIST"], Json::array());
  EXPECT_FALSE(fs::exists(marker())) << "no take-over in portable mode";
}

TEST_F(SettingsFolders, TakeOverMergesTheNewestInstallUnderTheCurrentFileOnce) {
  write_legacy("a_old", R"({"TAG_LIST": ["old"], "TITLE_CONFIRM": false})", std::chrono::hours(48));
  // One hour old against 48, so this file is chosen and a_old adds nothing. Its LANGUAGE "ja"
  // loses to the current "en", while TAG_LIST and TITLE_CONFIRM fill gaps.
  write_legacy("b_new", R"({"TAG_LIST": ["new"], "LANGUAGE": "ja", "TITLE_CONFIRM": true})", std::chrono::hours(1));
  write_settings(R"({"LANGUAGE": "en"})");

  EXPECT_EQ(load_settings()["TAG_LIST"], Json::array()) << "reading takes nothing over";
  migrate_settings_at_start();
  Json doc = load_settings();
  EXPECT_EQ(doc["LANGUAGE"], "en");
  EXPECT_EQ(doc["TAG_LIST"], Json::array({"new"}));
  EXPECT_EQ(doc["TITLE_CONFIRM"], true);
  EXPECT_EQ(slurp(marker()), "PL-131\n");
  EXPECT_FALSE(fs::exists(shared() / "settings.json.migrating"));

  // Drops TAG_LIST again and offers a newer install; without the marker a second run would bring
  // in "again".
  write_settings(R"({"LANGUAGE": "en"})");
  write_legacy("c_newest", R"({"TAG_LIST": ["again"]})", std::chrono::hours(0));
  migrate_settings_at_start();
  EXPECT_EQ(load_settings()["TAG_LIST"], Json::array()) << "the take-over runs once";
}

TEST_F(SettingsFolders, TakeOverWithoutOldInstallsOnlyLeavesTheMarker) {
  migrate_settings_at_start();
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(SettingsFolders, TakeOverSkippedInTestModeAndWithTheOverride) {
  write_legacy("old", R"({"TAG_LIST": ["old"]})", std::chrono::hours(1));
  // Runs start-up and then reads, both under whatever environment is set at the moment of the
  // call.
  const auto started = [] {
    migrate_settings_at_start();
    return load_settings();
  };
  {
    ScopedEnv test_mode("QUILLET_TEST_MODE", "1");
    EXPECT_EQ(started()["TAG_LIST"], Json::array());
  }
  {
    testing::TempDir elsewhere;
    ScopedEnv overridden("Gemini_Quillet_DATA_DIR", elsewhere.path().string());
    EXPECT_EQ(started()["TAG_LIST"], Json::array());
  }
  // Skipped runs leave no marker, so the next ordinary start can still take the old settings over.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(started()["TAG_LIST"], Json::array({"old"}));
}

TEST_F(SettingsFolders, TakeOverNeverReplacesAnUnreadableCurrentFile) {
  write_legacy("old", R"({"TAG_LIST": ["old"]})", std::chrono::hours(1));
  write_settings(R"({"LANGUAGE": "en",)");
  // Calls the take-over step alone, because the full start-up would first rename the damaged file.
  migrate_legacy_settings_if_needed();
  EXPECT_EQ(load_settings()["TAG_LIST"], Json::array());
  EXPECT_EQ(slurp(settings_path()), R"({"LANGUAGE": "en",)");
  EXPECT_FALSE(fs::exists(marker())) << "tried again later";

  write_settings(R"({"LANGUAGE": "en"})");
  migrate_legacy_settings_if_needed();
  const Json doc = load_settings();
  EXPECT_EQ(doc["TAG_LIST"], Json::array({"old"}));
  EXPECT_EQ(doc["LANGUAGE"], "en");
}

TEST_F(SettingsFolders, UnusableOldFileCountsAsEmpty) {
  write_legacy("old", "[1, 2]", std::chrono::hours(1));
  write_settings(R"({"LANGUAGE": "en"})");
  migrate_settings_at_start();
  EXPECT_TRUE(fs::exists(marker()));
  // The bytes are unchanged: with nothing to merge, the current file is not even reformatted.
  EXPECT_EQ(slurp(settings_path()), R"({"LANGUAGE": "en"})");
}

}  // namespace
}  // namespace quillet
