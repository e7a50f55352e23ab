/*
 * Checks how stored settings reach environment variables, the running language and registered
 * hooks. One path goes through update_settings and apply_setting, which store a value and then run
 * the change action of its key. The other is mirror_settings_to_env, which copies a settings
 * document into variables that are not yet set. Hooks and the language provider outlive a single
 * test, so they are cleared again afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/env.h"
#include "core/i18n/i18n.h"
#include "settings_fixture.h"

namespace quillet {
namespace {

using testing::ScopedEnv;

class SettingsEnv : public testing::SettingsTest {
 protected:
  // Some hooks capture a test's locals by reference, so they must not stay registered once the
  // test is over. A destructor also runs after a failed ASSERT, which a clean-up line at the end
  // of a test body would not.
  ~SettingsEnv() override {
    for (const char* key : {"QUILLET_TTK_THEME", "LANGUAGE", "BODY_INCLUDE_URL", "DIALOG_TOPMOST"}) {
      set_settings_change_hook(key, nullptr);
    }
  }
};

// The three DIALOG_TOPMOST cases alternate 0, 1, 0 because an unchanged value runs no action; each
// case has to differ from what the one before it stored.
TEST_F(SettingsEnv, ImmediateKeysWriteTheirVariable) {
  struct Case {
    const char* key;
    Json value;
    const char* variable;
    const char* expected;
  } cases[] = {
      {"OUTPUT_FORMAT", Json::array({"md", "PDF"}), "OUTPUT_FORMATS", "md,pdf"},
      {"DIALOG_TOPMOST", " Off ", "DIALOG_TOPMOST", "0"},
      {"DIALOG_TOPMOST", "yes", "DIALOG_TOPMOST", "1"},
      {"DIALOG_TOPMOST", false, "DIALOG_TOPMOST", "0"},
      {"BODY_INCLUDE_URL", true, "BODY_INCLUDE_URL", "1"},
      {"QUILLET_TTK_THEME", "  darkly ", "QUILLET_TTK_THEME", "darkly"},
      {"TITLE_SEPARATOR", "a|b", "TITLE_SEPARATOR", "a｜b"},
      {"LANGUAGE", "en-US", "LANGUAGE", "en-US"},
      {"SAVE_DIRECTORY", "/srv/chats", "SAVE_DIRECTORY", "/srv/chats"},
      {"HTML_STYLE", "simple", "HTML_STYLE", "simple"},
  };
  for (const auto& c : cases) {
    update_settings(Json{{c.key, c.value}});
    EXPECT_EQ(get_env(c.variable), c.expected) << c.key << " = " << c.value.dump();
  }
}

TEST_F(SettingsEnv, LanguageChangeSwitchesTheRunningLanguage) {
  std::vector<std::string> heard;
  const int id = add_lang_listener([&heard](const std::string& lang) { heard.push_back(lang); });
  ASSERT_EQ(get_lang(), "ja");
  apply_setting("LANGUAGE", "en-US");
  EXPECT_EQ(get_lang(), "en");
  ASSERT_FALSE(heard.empty());
  // Only the last call is checked, so the test does not fix how often a listener is told about one
  // change.
  EXPECT_EQ(heard.back(), "en");
  remove_lang_listener(id);
}

// The stored language is read afresh at each decision; only a stored "ja" or "en" (any case) counts,
// so a region code, another language or another form leaves the Japanese default.
TEST_F(SettingsEnv, InstalledProviderLetsTheLookupReadTheStoredLanguage) {
  // With the variable gone, the environment cannot decide the result.
  ScopedEnv unset("LANGUAGE", std::nullopt);
  install_settings_language_provider();
  const struct {
    const char* stored;
    const char* expected;
  } cases[] = {{R"({"LANGUAGE": "en"})", "en"}, {R"({"LANGUAGE": "EN"})", "en"}, {R"({"LANGUAGE": "en-GB"})", "ja"},
               {R"({"LANGUAGE": "fr"})", "ja"}, {R"({"LANGUAGE": 3})", "ja"},    {R"({})", "ja"}};
  for (const auto& c : cases) {
    write_settings(c.stored);
    EXPECT_EQ(get_lang(), c.expected) << c.stored;
  }
  // An empty function takes the provider out again, so later tests in the same process do not read
  // this test's file.
  set_persisted_language_provider({});
}

TEST_F(SettingsEnv, KeysWithoutChangeActionLeaveTheEnvironmentAlone) {
  ScopedEnv unset("TITLE_CONFIRM", std::nullopt);
  update_settings(Json{{"TITLE_CONFIRM", true}, {"LAST_URL", "https://example.invalid/app"}});
  EXPECT_FALSE(get_env("TITLE_CONFIRM"));
  // A hook can only be attached to a key that has a change action; a known key without one is
  // refused just like an unknown key.
  EXPECT_FALSE(set_settings_change_hook("TITLE_CONFIRM", [](const Json&) {}));
  EXPECT_FALSE(set_settings_change_hook("NOT_A_SETTING", [](const Json&) {}));
}

TEST_F(SettingsEnv, HooksSeeTheEffectiveValueAndTheirFailuresStopNothing) {
  Json theme_seen;
  Json topmost_seen;
  ASSERT_TRUE(set_settings_change_hook("QUILLET_TTK_THEME", [&](const Json& v) { theme_seen = v; }));
  ASSERT_TRUE(set_settings_change_hook("LANGUAGE", [](const Json&) { throw std::runtime_error("no toolkit"); }));
  ASSERT_TRUE(set_settings_change_hook("BODY_INCLUDE_URL", [](const Json&) { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(set_settings_change_hook("DIALOG_TOPMOST", [&](const Json& v) { topmost_seen = v; }));

  // Two of the four keys have hooks that throw. The update must still return the document, write
  // every variable and call the other two hooks.
  const Json doc = update_settings(Json{
      {"LANGUAGE", "en"}, {"BODY_INCLUDE_URL", true}, {"QUILLET_TTK_THEME", " cyborg "}, {"DIALOG_TOPMOST", "off"}});
  EXPECT_EQ(doc["LANGUAGE"], "en");
  EXPECT_EQ(get_env("LANGUAGE"), "en");
  EXPECT_EQ(get_env("BODY_INCLUDE_URL"), "1");
  EXPECT_EQ(theme_seen, "cyborg");
  EXPECT_EQ(doc["QUILLET_TTK_THEME"], " cyborg ");  // stored as given; the trimmed name is what applies
  // The theme hook gets the trimmed name, but this hook gets the word as given, although the
  // variable holds "0".
  EXPECT_EQ(topmost_seen, "off");
  EXPECT_EQ(get_env("DIALOG_TOPMOST"), "0");
}

// Text passes through unchanged, booleans are capitalised and floats keep their ".0". A list made
// only of strings is joined with commas; a mixed list or an object becomes compact JSON.
TEST(SettingsEnvText, TextFormsOfValues) {
  struct Case {
    Json value;
    const char* expected;
  } cases[] = {
      {"as is ", "as is "},
      {true, "True"},
      {false, "False"},
      {20.0, "20.0"},
      {0.3, "0.3"},
      {30, "30"},
      {Json::array({"pdf", "html"}), "pdf,html"},
      {Json::array({1, "a"}), "[1,\"a\"]"},
      {Json{{"w", 1}}, "{\"w\":1}"},
      {Json::array(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_env_text(c.value), c.expected) << c.value.dump();
}

TEST_F(SettingsEnv, StartupMirrorLetsTheEnvironmentWin) {
  ScopedEnv present("LANGUAGE", "en");
  // These variables must start out unset, or the mirror would leave them alone.
  ScopedEnv log_switch("LOG_INFO_TO_FILE", std::nullopt);
  ScopedEnv margin("PDF_MARGIN_MM", std::nullopt);
  ScopedEnv tags("TAG_LIST", std::nullopt);
  ScopedEnv enabled("TAG_ENABLED", std::nullopt);
  ScopedEnv empty_present("SAVE_DIRECTORY", "");
  const Json doc{{"LANGUAGE", "ja"},       {"LOG_INFO_TO_FILE", true},
                 {"PDF_MARGIN_MM", 20.0},  {"TAG_LIST", Json::array({"a", "b"})},
                 {"TAG_ENABLED", nullptr}, {"SAVE_DIRECTORY", "/elsewhere"},
                 {"BAD=NAME", "x"}};
  const auto set_names = mirror_settings_to_env(doc);
  // Only names really set are returned. LANGUAGE and SAVE_DIRECTORY were already present,
  // TAG_ENABLED is null, and a name containing "=" cannot be an environment variable.
  EXPECT_EQ(set_names, (std::vector<std::string>{"LOG_INFO_TO_FILE", "PDF_MARGIN_MM", "TAG_LIST"}));
  EXPECT_EQ(get_env("LANGUAGE"), "en");
  EXPECT_EQ(get_env("SAVE_DIRECTORY"), "");  // present, even empty, wins
  EXPECT_EQ(get_env("LOG_INFO_TO_FILE"), "True");
  EXPECT_EQ(get_env("PDF_MARGIN_MM"), "20.0");
  EXPECT_EQ(get_env("TAG_LIST"), "a,b");
  EXPECT_FALSE(get_env("TAG_ENABLED"));
}

TEST_F(SettingsEnv, StartupMirrorCoversEveryPersistedKey) {
  write_settings(R"({"LANGUAGE": "en", "LOG_SWALLOWED_EXCEPTIONS": "1"})");
  // A deque never moves its elements when it grows at the end, so the guards need not be movable.
  std::deque<ScopedEnv> restore;
  const Json doc = load_settings();
  for (auto it = doc.begin(); it != doc.end(); ++it) restore.emplace_back(it.key(), std::nullopt);
  const auto set_names = mirror_settings_to_env();
  EXPECT_EQ(set_names.size(), doc.size() - 2);  // TAG_ENABLED and CRASH_BUFFER_AUTO_DELETE_DAYS are null
  EXPECT_EQ(get_env("LANGUAGE"), "en");
  EXPECT_EQ(get_env("LOG_SWALLOWED_EXCEPTIONS"), "1");
  EXPECT_EQ(get_env("OUTPUT_FORMAT"), "html");
  // The mirror writes "True" where the change action of this key writes "1", and it uses the key's
  // own name, so OUTPUT_FORMAT is filled here and not OUTPUT_FORMATS.
  EXPECT_EQ(get_env("DIALOG_TOPMOST"), "True");
}

}  // namespace
}  // namespace quillet
