/*
 * Checks how the settings file is read, saved, updated and repaired. A read fills gaps with
 * defaults, corrects a few old values in memory and leaves the file alone. An update checks all
 * its values first, then writes the whole document through a temporary file, and only then runs
 * change actions, so a failure at one step stops the later ones. Corrections are written back at
 * start-up, and a damaged file is renamed at start-up or by the first change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/env.h"
#include "core/settings/settings_schema.h"
#include "settings_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

class SettingsStore : public testing::SettingsTest {};

TEST_F(SettingsStore, NoFileGivesEveryDefaultInTableOrderAndWritesNoSettings) {
  const Json doc = load_settings();
  // Must stop the test on a mismatch, because the loop below uses the document's position as an
  // index into the table.
  ASSERT_EQ(doc.size(), SETTINGS_SCHEMA.size());
  std::size_t i = 0;
  for (auto it = doc.begin(); it != doc.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), SETTINGS_SCHEMA[i].key);
    EXPECT_EQ(it.value(), SETTINGS_SCHEMA[i].default_value) << it.key();
  }
  EXPECT_FALSE(fs::exists(settings_path()));
}

struct BadFile {
  const char* name;
  // Raw bytes rather than text, since one case is deliberately not valid UTF-8 and the tests
  // compare the file byte for byte.
  std::string bytes;
};

// Settings files that cannot be read as a settings document.
std::vector<BadFile> bad_files() {
  // The byte 0xff never occurs in UTF-8. The nested case has matching brackets, so only its depth
  // of 100000 makes it unusable; a reader that recursed without a limit could run out of stack on
  // it.
  return {
      {"not JSON", "{\"LANGUAGE\": \"en\","},
      {"not an object", "[\"LANGUAGE\", \"en\"]"},
      {"invalid UTF-8", "{\"LANGUAGE\": \"en\", \"TAG_LIST\": [\"\xff\xfe\"]}"},
      {"empty", ""},
      {"nested far too deep", "{\"LANGUAGE\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
}

TEST_F(SettingsStore, BadFileGivesDefaultsAndIsLeftUntouched) {
  for (const auto& c : bad_files()) {
    write_settings(c.bytes);
    const Json doc = load_settings();
    EXPECT_EQ(doc["LANGUAGE"], "ja") << c.name;
    EXPECT_EQ(doc.size(), SETTINGS_SCHEMA.size()) << c.name;
    EXPECT_EQ(slurp(settings_path()), c.bytes) << c.name;
  }
}

TEST_F(SettingsStore, UnreadableFileGivesDefaultsAndIsLeftUntouched) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  write_settings(R"({"LANGUAGE": "en"})");
  fs::permissions(settings_path(), fs::perms::none);
  EXPECT_EQ(load_settings()["LANGUAGE"], "ja");
  // The file must be readable again before the next line can compare its content.
  fs::permissions(settings_path(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(settings_path()), R"({"LANGUAGE": "en"})");
}

TEST_F(SettingsStore, FileOrderKeptThenMissingKeysInTableOrder) {
  write_settings(R"({"ZZ_EXTRA": 1, "LANGUAGE": "en", "QUILLET_TTK_THEME": null, "TAG_ENABLED": null,
                     "TITLE_CONFIRM": "true"})");
  const Json doc = load_settings();
  std::vector<std::string> first;
  // Five keys come from the file in the file's order; the next two are the first table keys that
  // the file lacks.
  for (auto it = doc.begin(); first.size() < 7; ++it) first.push_back(it.key());
  EXPECT_EQ(first, (std::vector<std::string>{"ZZ_EXTRA", "LANGUAGE", "QUILLET_TTK_THEME", "TAG_ENABLED",
                                             "TITLE_CONFIRM", "QUILLET_ICON_FONT_FAMILY", "QUILLET_ICON_TOPMOST_ON"}));
  EXPECT_EQ(doc["QUILLET_TTK_THEME"], "flatly");  // null means the default…
  EXPECT_TRUE(doc["TAG_ENABLED"].is_null());      // …which for this key is null
  EXPECT_EQ(doc["TITLE_CONFIRM"], "true");        // values are not validated on read
}

TEST_F(SettingsStore, LegacyAndForbiddenValuesAreCorrectedOnReadAndRewrittenOnceAtStart) {
  struct Case {
    std::string file;
    const char* key;
    Json expected;
    // True where start-up writes the correction back. OUTPUT_FORMAT is corrected on each read
    // instead, so its file keeps the old form.
    bool rewritten;
  } cases[] = {
      {R"({"TITLE_SEPARATOR": "/"})", "TITLE_SEPARATOR", "_", true},
      {R"({"TITLE_SEPARATOR": "／"})", "TITLE_SEPARATOR", "_", true},
      {R"({"TITLE_SEPARATOR": "a:b"})", "TITLE_SEPARATOR", "a：b", true},
      {R"({"TITLE_SEPARATOR": "12345678901234567890"})", "TITLE_SEPARATOR", "1234567890123456", true},
      {R"({"DATE_FORMAT": "%Y/%m/%d"})", "DATE_FORMAT", "%Y_%m_%d", true},
      {R"({"OUTPUT_FORMAT": "PDF, html"})", "OUTPUT_FORMAT", Json::array({"pdf", "html"}), false},
      {R"({"OUTPUT_FORMAT": []})", "OUTPUT_FORMAT", Json::array({"html"}), false},
      {R"({"TITLE_SEPARATOR": "-"})", "TITLE_SEPARATOR", "-", false},
  };
  for (const auto& c : cases) {
    write_settings(c.file);
    // A separator that is just a slash, plain or full-width, becomes "_", while a forbidden
    // character inside longer text gets its full-width form, as in "a:b".
    EXPECT_EQ(load_settings()[c.key], c.expected) << c.file;
    EXPECT_EQ(slurp(settings_path()), c.file) << "reading never writes";
    // Runs again for every case in the same folder, so these corrections do not depend on the
    // one-time take-over marker.
    migrate_settings_at_start();
    const std::string after = slurp(settings_path());
    if (c.rewritten) {
      const Json stored = Json::parse(after);
      EXPECT_EQ(stored[c.key], c.expected) << c.file;
      EXPECT_EQ(stored.size(), SETTINGS_SCHEMA.size()) << "the whole document is written";
    } else {
      EXPECT_EQ(after, c.file);
    }
  }
}

// Finds renamed files by the start of their name; the rest of the name varies. The order of a
// directory listing is not defined, so callers should expect one file or not rely on the order.
std::vector<fs::path> kept_aside(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("settings.unreadable-", 0) == 0) found.push_back(entry.path());
  return found;
}

// A damaged settings file is the person's only copy of their choices: it is renamed, never replaced,
// whether the program finds it at start or the first change meets it, and the person hears of it once.
TEST_F(SettingsStore, UnreadableFileIsKeptAsideAtStartAndOnTheFirstChange) {
  for (const auto& c : bad_files()) {
    for (const bool at_start : {true, false}) {
      write_settings(c.bytes);
      if (at_start) {
        migrate_settings_at_start();
        EXPECT_FALSE(fs::exists(settings_path())) << c.name;
      }
      // Without the start-up call this change is the first to meet the damaged file and has to
      // move it aside itself before writing a new one.
      apply_setting("LANGUAGE", "en");
      const auto aside = kept_aside(data_dir());
      ASSERT_EQ(aside.size(), 1u) << c.name << (at_start ? " at start" : " on change");
      EXPECT_EQ(slurp(aside.front()), c.bytes) << c.name;
      EXPECT_EQ(Json::parse(slurp(settings_path()))["LANGUAGE"], "en") << c.name;
      // Asking for the path also clears it, which is why the second call returns nothing.
      EXPECT_EQ(take_settings_set_aside(), aside.front()) << c.name;
      EXPECT_EQ(take_settings_set_aside(), std::nullopt) << "told once";
      // The change above also switched the running language, so it is reset before the next round.
      set_lang_override(std::nullopt);
      // Each round expects exactly one renamed file, so this round's file has to go.
      for (const fs::path& old : aside) fs::remove(old);
    }
  }
}

TEST_F(SettingsStore, SaveWritesIndentedUtf8AndNormalisesTheSeparatorOnly) {
  save_settings(
      Json{{"LANGUAGE", "en"}, {"X_OWN_KEY", "日本語"}, {"TITLE_SEPARATOR", "a/b"}, {"DATE_FORMAT", "%Y/%m"}});
  // Only the given keys are written, in the given order and with no defaults added. The slash in
  // DATE_FORMAT stays, because its correction belongs to start-up and not to saving.
  EXPECT_EQ(slurp(settings_path()),
            "{\n  \"LANGUAGE\": \"en\",\n  \"X_OWN_KEY\": \"日本語\",\n  \"TITLE_SEPARATOR\": \"a／b\",\n"
            "  \"DATE_FORMAT\": \"%Y/%m\"\n}");
  // The temporary file must be gone after a successful save.
  EXPECT_FALSE(fs::exists(data_dir() / "settings.tmp"));
  EXPECT_THROW(save_settings(Json::array()), SettingsError);
}

TEST_F(SettingsStore, UpdateKeepsUnknownKeysAndIgnoresKeysOutsideTheTable) {
  // Neither key is in the table, yet both must survive an update of another key. Keys from the
  // file are kept, while unknown keys in the change itself are dropped.
  write_settings(R"({"USE_CODE_CHAT_SUBFOLDER": true, "IMAGE_EMBED_MODE": "link"})");
  const Json doc = update_settings(Json{{"NOT_A_SETTING", 1}, {"TAG_LIST", Json::array({"x"})}});
  EXPECT_FALSE(doc.contains("NOT_A_SETTING"));
  const Json stored = Json::parse(slurp(settings_path()));
  EXPECT_EQ(stored["USE_CODE_CHAT_SUBFOLDER"], true);
  EXPECT_EQ(stored["IMAGE_EMBED_MODE"], "link");
  EXPECT_EQ(stored["TAG_LIST"], Json::array({"x"}));
  EXPECT_FALSE(stored.contains("NOT_A_SETTING"));
  EXPECT_EQ(apply_setting("NOT_A_SETTING", 2), std::nullopt);
  // Refusing an unknown key must leave the file as it was: indented by two spaces, with non-ASCII
  // text unescaped.
  EXPECT_EQ(slurp(settings_path()), stored.dump(2, ' ', false));
}

TEST_F(SettingsStore, InvalidValueWritesNothingEvenForEarlierValidKeys) {
  write_settings(R"({"LANGUAGE": "ja"})");
  try {
    // TITLE_CONFIRM is valid and comes first, so writing key by key would already have stored it
    // before "fr" is refused.
    update_settings(Json{{"TITLE_CONFIRM", true}, {"LANGUAGE", "fr"}});
    FAIL() << "no validation error";
  } catch (const SettingsValidationError& e) {
    EXPECT_STREQ(e.what(), "Invalid value for LANGUAGE: fr");
  }
  EXPECT_EQ(slurp(settings_path()), R"({"LANGUAGE": "ja"})");
  EXPECT_FALSE(get_env("LANGUAGE"));
  // A refused update does not block the next one, and the value is stored and returned as given,
  // not shortened to "en".
  EXPECT_EQ(apply_setting("LANGUAGE", "en-US"), Json("en-US"));
}

TEST_F(SettingsStore, UnchangedValueWritesNothingAndRunsNoAction) {
  // Both values equal the defaults. With no file present the comparison is with the default, so
  // nothing counts as changed and no file is created.
  const Json doc = update_settings(Json{{"DIALOG_TOPMOST", true}, {"LANGUAGE", "ja"}});
  EXPECT_EQ(doc["DIALOG_TOPMOST"], true);
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_FALSE(get_env("DIALOG_TOPMOST"));
  EXPECT_FALSE(get_env("LANGUAGE"));
}

TEST_F(SettingsStore, ReadOnlyDataFolderGivesAClearErrorAndTheProgramGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  write_settings(R"({"LANGUAGE": "ja"})");
  // The folder can still be entered and its file read, but no new file can be created in it, so
  // the write fails at the temporary file.
  fs::permissions(data_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  try {
    update_settings(Json{{"LANGUAGE", "en"}});
    FAIL() << "no error";
  } catch (const SettingsValidationError&) {
    FAIL() << "a write failure is not a validation error";
  } catch (const SettingsError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("settings.tmp"), std::string::npos) << what;
    // The first letter is left out so that either capitalisation of the system's message matches.
    EXPECT_NE(what.find("ermission denied"), std::string::npos) << what;
  }
  EXPECT_FALSE(get_env("LANGUAGE")) << "no change action after a failed write";
  EXPECT_EQ(slurp(settings_path()), R"({"LANGUAGE": "ja"})");
  EXPECT_EQ(load_settings()["LANGUAGE"], "ja");
  fs::permissions(data_dir(), fs::perms::owner_all);
  // The same change goes through once the folder is writable, so the failed attempt left nothing
  // behind that blocks it.
  EXPECT_EQ(update_settings(Json{{"LANGUAGE", "en"}})["LANGUAGE"], "en");
}

// Failures that hold for every user, root included.
TEST_F(SettingsStore, UnwritableDataFolderGivesAClearError) {
  write_settings(R"({"LANGUAGE": "ja"})");
  // A folder already holds the temporary file's name, and a folder cannot be opened for writing,
  // not even by root.
  fs::create_directories(data_dir() / "settings.tmp");  // the temporary file cannot be created
  try {
    apply_setting("LANGUAGE", "en");
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("settings.tmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(settings_path()), R"({"LANGUAGE": "ja"})");
  EXPECT_FALSE(get_env("LANGUAGE"));

  testing::TempDir other;
  // A plain file stands where a parent folder is needed, so creating the "data" folder below it
  // fails for every user.
  const fs::path blocker = other.write("plain_file", "x");
  testing::ScopedEnv overridden("Gemini_Quillet_DATA_DIR", (blocker / "data").string());
  try {
    save_settings(load_settings());
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot create the data folder"), std::string::npos) << e.what();
  }
}

// Writers on different threads share one temporary file name; no update may be lost.
TEST_F(SettingsStore, ConcurrentUpdatesOfDifferentKeysAllSurvive) {
  // Both threads may add to the counter at the same time, so it has to be atomic.
  std::atomic<int> failures{0};
  auto writer = [&failures](const char* key) {
    for (int i = 1; i <= 15; ++i) {
      try {
        // Each update reads the whole document and writes it back. If two updates overlapped, one
        // could write back the other key's old value, so reading and writing have to happen as one
        // step.
        update_settings(Json{{key, Json::array({std::to_string(i)})}});
      } catch (const SettingsError&) {
        ++failures;
      }
    }
  };
  // Neither of the two keys has a change action, so the threads compete for the file only and not
  // for environment variables.
  std::thread a(writer, "TAG_LIST");
  std::thread b(writer, "SELECTION_ORDER");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  const Json stored = Json::parse(slurp(settings_path()));
  // Each thread counts from 1 to 15, so "15" in both lists means that the last write of each
  // survived; a lost update could leave a smaller number.
  EXPECT_EQ(stored["TAG_LIST"], Json::array({"15"}));
  EXPECT_EQ(stored["SELECTION_ORDER"], Json::array({"15"}));
}

TEST_F(SettingsStore, OutputFormatUpdateIsCleanedStoredAndMirrored) {
  // "PDF" is lower-cased, the repeated "pdf" and the number 3 are dropped, and the cleaned list is
  // what gets returned, stored and mirrored.
  EXPECT_EQ(apply_setting("OUTPUT_FORMAT", Json::array({"PDF", "pdf", "html", 3})), Json::array({"pdf", "html"}));
  EXPECT_EQ(Json::parse(slurp(settings_path()))["OUTPUT_FORMAT"], Json::array({"pdf", "html"}));
  EXPECT_EQ(get_env("OUTPUT_FORMATS"), "pdf,html");
  // A plain string is accepted when read from a file but refused as a change, so new values are
  // stored as lists.
  EXPECT_THROW(apply_setting("OUTPUT_FORMAT", "pdf"), SettingsValidationError);
}

}  // namespace
}  // namespace quillet
