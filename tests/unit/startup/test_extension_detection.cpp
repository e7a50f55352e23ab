/*
 * Pins down when the program goes to an external Chrome for its extension, and how it recognises
 * that the extension is already there. The mode decision takes two inputs checked separately here:
 * a local extension folder, found near the program or named in the environment, and a look through
 * Chrome's preference files. Environment variables and files are the shared state, so each test
 * sets its variables and writes its temporary folder before calling the function under test. The
 * profile tests share a fixture holding one extension folder and one profile, and rewrite the
 * preference text between checks.
 */
#include <gtest/gtest.h>

#include "core/startup/extension_detection.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using quillet::ExtensionContext;
using quillet::ExtensionNames;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

const ExtensionNames kNames{"gemini_extension", "QUILLET_LOAD_LOCAL_GEMINI_EXTENSION",
                            "QUILLET_LOCAL_GEMINI_EXTENSION_DIR"};

// One row of the decision table. An absent optional stands for an unset variable, which differs
// from an empty one: unset falls through to the next rule, while an empty explicit switch decides
// for off.
struct ModeCase {
  const char* name;
  std::optional<std::string> nmh;
  std::optional<std::string> external;
  bool local_dir;
  bool installed;
  bool expected_on;
  const char* expected_reason;
};

// The order is host switch, explicit switch, local folder, installed extension, default. The host
// switch can only turn the mode on: "no" falls through. The explicit switch decides both ways, so
// "0" gives off with reason "env" even when a local folder and an installed extension are both
// present.
TEST(ExtensionMode, FirstRuleThatAppliesDecides) {
  const std::vector<ModeCase> cases = {
      {"spawned by the host wins over an explicit 0", "1", "0", false, false, true, "nmh_spawn"},
      {"host switch not truthy falls through", "no", std::nullopt, false, false, false, "default"},
      {"explicit switch on", std::nullopt, " Yes ", false, false, true, "env"},
      {"explicit switch off beats a local folder", std::nullopt, "0", true, true, false, "env"},
      {"empty explicit switch counts as off", std::nullopt, "", true, true, false, "env"},
      {"local extension folder", std::nullopt, std::nullopt, true, true, true, "local_extension_dir"},
      {"installed in the profile", std::nullopt, std::nullopt, false, true, true, "installed_bridge_extension"},
      {"nothing", std::nullopt, std::nullopt, false, false, false, "default"},
  };
  for (const auto& c : cases) {
    ScopedEnv nmh("QUILLET_SPAWNED_BY_NMH", c.nmh);
    ScopedEnv ext("QUILLET_USE_EXTERNAL_CHROME_FOR_EXTENSION", c.external);
    // The test does not create this folder: the rule goes by whether a path was handed in, and
    // checking for a manifest belongs to resolve_local_extension_dir.
    const auto local = c.local_dir ? std::optional<fs::path>("/x/gemini_extension") : std::nullopt;
    const auto decision = quillet::resolve_external_extension_mode(local, [&] { return c.installed; });
    EXPECT_EQ(decision.on, c.expected_on) << c.name;
    EXPECT_EQ(decision.reason, c.expected_reason) << c.name;
  }
}

TEST(ExtensionMode, FailingProfileCheckCountsAsNotInstalled) {
  ScopedEnv nmh("QUILLET_SPAWNED_BY_NMH", std::nullopt);
  ScopedEnv ext("QUILLET_USE_EXTERNAL_CHROME_FOR_EXTENSION", std::nullopt);
  // With both variables unset and no local folder, the decision gets as far as the profile check.
  // Its exception must be absorbed there, since one that escaped would fail the test instead of
  // giving "default".
  const auto decision =
      quillet::resolve_external_extension_mode(std::nullopt, []() -> bool { throw std::runtime_error("x"); });
  EXPECT_FALSE(decision.on);
  EXPECT_EQ(decision.reason, "default");
}

TEST(LocalExtensionDir, OnlyWhenEnabledAndHoldingAManifest) {
  TempDir tmp;
  const fs::path app = tmp.path() / "app";
  fs::create_directories(app);
  EXPECT_EQ(quillet::find_extension_dir_near(app, "gemini_extension"), std::nullopt);
  tmp.write("gemini_extension/manifest.json", "{}");  // in the parent of the program folder
  EXPECT_EQ(quillet::find_extension_dir_near(app, "gemini_extension"), tmp.path() / "gemini_extension");
  tmp.write("app/gemini_extension/manifest.json", "{}");  // beside the program comes first
  // Both copies exist by now, so this proves the order of the search. The result also serves below
  // as the default folder.
  const auto near = quillet::find_extension_dir_near(app, "gemini_extension");
  EXPECT_EQ(near, app / "gemini_extension");

  tmp.write("explicit/manifest.json", "{}");
  // The folder exists, so only the lack of a manifest can rule it out.
  fs::create_directories(tmp.path() / "empty");
  struct Case {
    const char* name;
    std::optional<std::string> load;
    std::optional<std::string> dir;
    std::optional<fs::path> expected;
  };
  // The folder variable counts only while the switch is on, and blanks around its path are
  // trimmed. A named folder without a manifest gives nothing at all: there is no falling back to
  // the default folder, although that one would qualify.
  const std::vector<Case> cases = {
      {"switch unset", std::nullopt, std::nullopt, std::nullopt},
      {"switch off", "0", (tmp.path() / "explicit").string(), std::nullopt},
      {"switch on: default folder", "on", std::nullopt, near},
      {"switch on: explicit folder", "true", " " + (tmp.path() / "explicit").string() + " ", tmp.path() / "explicit"},
      {"explicit folder without manifest", "1", (tmp.path() / "empty").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv load(kNames.load_local_env, c.load);
    ScopedEnv dir(kNames.local_dir_env, c.dir);
    EXPECT_EQ(quillet::resolve_local_extension_dir(kNames, near), c.expected) << c.name;
  }
}

// A profile folder with Chrome's preference files and an extension folder to look for.
struct ProfileFixture {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // two below build their paths from it.
  TempDir tmp;
  fs::path bridge = tmp.path() / "dist" / "gemini_extension";
  // Points at the same folder that prefs() writes to. Tests that need a store ID or other
  // browsers' folders fill them in themselves.
  ExtensionContext ctx{(tmp.path() / "chrome_user_data").string(), "Default", "", {}};

  // The padded name and the blank permission are deliberate. The name has to match its trimmed
  // form, and the blank has to be dropped, or no entry listing only real permissions could cover
  // the set.
  ProfileFixture() {
    tmp.write("dist/gemini_extension/manifest.json",
              R"({"name": " Quillet Bridge for Gemini ", "host_permissions": ["https://gemini.google.com/*", " "]})");
  }
  void prefs(const std::string& file, const std::string& text) { tmp.write("chrome_user_data/Default/" + file, text); }
  // The pieces are joined without escaping, so a name must not contain quotes, and perms must be
  // the text of a JSON array.
  std::string unpacked_entry(const fs::path& path, const std::string& name, const std::string& perms) const {
    return R"({"extensions": {"settings": {"abc": {"location": 4, "path": ")" + path.string() +
           R"(", "manifest": {"name": ")" + name + R"(", "host_permissions": )" + perms + "}}}}}";
  }
  bool check() const { return quillet::profile_has_installed_bridge_extension(ctx, bridge, "gemini_extension"); }
};

TEST(ProfileCheck, WithoutExtensionFolderOrPreferencesIsFalse) {
  ProfileFixture f;
  EXPECT_FALSE(f.check()) << "no preference files";
  EXPECT_FALSE(quillet::profile_has_installed_bridge_extension(f.ctx, std::nullopt, "gemini_extension"));
  // This entry would match by path and by name, so the false result below can only come from the
  // missing extension folder.
  f.prefs("Preferences", f.unpacked_entry(f.bridge, "Quillet Bridge for Gemini", "[]"));
  EXPECT_FALSE(quillet::profile_has_installed_bridge_extension(f.ctx, f.tmp.path() / "missing", "gemini_extension"));
}

TEST(ProfileCheck, TheUsersOwnBrowsersAreReadProfileByProfile) {
  ProfileFixture f;
  // The program's own user-data folder knows nothing; the user's Chromium has it in a second profile.
  f.ctx.browser_user_data_dirs = {f.tmp.path() / "config" / "google-chrome", f.tmp.path() / "config" / "chromium"};
  // An existing profile without the extension, a plain file beside the profiles and a browser
  // folder that was never created must not end the search early.
  f.tmp.write("config/chromium/Default/Preferences", "{}");
  f.tmp.write("config/chromium/Local State", "{}");
  EXPECT_FALSE(f.check());
  f.tmp.write("config/chromium/Profile 2/Preferences", f.unpacked_entry(f.bridge, "Quillet Bridge for Gemini", "[]"));
  EXPECT_TRUE(f.check());
}

TEST(ProfileCheck, PathInSecurePreferencesTextCountsWithoutParsing) {
  ProfileFixture f;
  // There is no JSON here to take a name or permissions from, so only the raw path can produce the
  // match.
  f.prefs("Secure Preferences", "not json at all ... \"path\": \"" + fs::absolute(f.bridge).string() + "\" ...");
  EXPECT_TRUE(f.check());
}

TEST(ProfileCheck, UnpackedEntriesMatchByFolderNameManifestNameOrPermissions) {
  ProfileFixture f;
  // The manifest makes this a valid extension folder while its name matches nothing, so rows using
  // it depend on the name or permissions in the preferences.
  f.tmp.write("other/renamed/manifest.json", "{}");
  const fs::path renamed = f.tmp.path() / "other" / "renamed";
  fs::create_directories(f.tmp.path() / "nomanifest" / "gemini_extension");
  f.tmp.write("other/GEMINI_EXTENSION/manifest.json", "{}");
  struct Case {
    const char* name;
    std::string prefs;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"folder name in any case", f.unpacked_entry(f.tmp.path() / "other" / "GEMINI_EXTENSION", "x", "[]"), true},
      {"same manifest name", f.unpacked_entry(renamed, "Quillet Bridge for Gemini", "[]"), true},
      {"permissions are a superset",
       f.unpacked_entry(renamed, "x", R"(["https://gemini.google.com/*", "https://a/*"])"), true},
      {"permissions missing one", f.unpacked_entry(renamed, "x", R"(["https://a/*"])"), false},
      {"folder without manifest does not count even with a matching name",
       f.unpacked_entry(f.tmp.path() / "nomanifest" / "gemini_extension", "Quillet Bridge for Gemini", "[]"), false},
      {"store location needs the store id",
       R"({"extensions": {"settings": {"abc": {"location": 1, "path": "abc/1.0"}}}})", false},
      {"other locations are skipped",
       R"({"extensions": {"settings": {"abc": {"location": 2, "manifest": {"name": "Quillet Bridge for Gemini"}}}}})",
       false},
      {"malformed entries are skipped",
       R"({"extensions": {"settings": {"a": 5, "b": {"location": "4"}, "c": {"location": 4, "path": 7}}}})", false},
      {"corrupt file", "{\"extensions\": {\"settings\": {", false},
      {"extensions not a map", R"({"extensions": []})", false},
  };
  for (const auto& c : cases) {
    f.prefs("Preferences", c.prefs);
    EXPECT_EQ(f.check(), c.expected) << c.name;
  }
}

TEST(ProfileCheck, StoreEntryMatchesTheConfiguredStoreId) {
  ProfileFixture f;
  f.ctx.bridge_store_extension_id = "storeid";
  // The entry has neither path nor manifest, so the ID used as its key is all that can match.
  f.prefs("Preferences", R"({"extensions": {"settings": {"storeid": {"location": 1}}}})");
  EXPECT_TRUE(f.check());
}

TEST(ProfileCheck, NonJsonManifestAndUndecodableBytesAreNeutral) {
  ProfileFixture f;
  // Replaces the fixture's manifest. The file still exists, so the folder still counts, but it
  // yields no name and no permissions.
  f.tmp.write("dist/gemini_extension/manifest.json", "\xff\xfe not json");
  f.tmp.write("other/renamed/manifest.json", "{}");
  // Without a bridge name or permissions only the folder name or path can match.
  f.prefs("Preferences", f.unpacked_entry(f.tmp.path() / "other" / "renamed", "", "[]"));
  // An empty name must not equal a missing one, and an empty permission list must not pass as
  // covering an empty requirement; otherwise any unpacked extension would match.
  EXPECT_FALSE(f.check());
  f.prefs("Preferences", "\xff" + f.unpacked_entry(f.tmp.path() / "other" / "renamed", "Quillet\xc3", "[]") + "\xfe");
  EXPECT_FALSE(f.check());
  // Preferences still holds the entry that did not match, so this also shows that a miss in one
  // file does not keep the other from being read.
  f.prefs("Secure Preferences", "\xff\xfe" + fs::absolute(f.bridge).string());
  EXPECT_TRUE(f.check()) << "undecodable bytes are ignored, the path still shows";
}

}  // namespace
