// Text lookup, the effective language, the language override and language listeners.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using quillet::testing::ScopedEnv;

// Each test starts without override, persisted language or LANGUAGE variable, and leaves none behind.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_lang_override(std::nullopt);
    // The provider reads persisted_ at each call, so persist_language takes effect in the middle
    // of a test without a new provider.
    set_persisted_language_provider([this] { return persisted_; });
  }
  // The order matters. Listeners go first, so that clearing the override cannot call lambdas whose
  // captured locals ended with the test body. The provider holds this and has to go before the
  // fixture is destroyed, since later tests run in the same process.
  void TearDown() override {
    for (int id : listener_ids_) remove_lang_listener(id);
    set_persisted_language_provider({});
    set_lang_override(std::nullopt);
  }
  // Keeps the id for TearDown. A test may remove the listener itself or register the same function
  // twice, so TearDown can pass an id that is already gone.
  int listen(LangListener listener) {
    const int id = add_lang_listener(std::move(listener));
    listener_ids_.push_back(id);
    return id;
  }
  // What the stored settings say the language is.
  void persist_language(const std::string& value) { persisted_ = value; }

  // Without a value nothing is stored, which get_lang treats differently from a stored "ja" only
  // in what it stands for: both leave the choice to the environment.
  std::optional<std::string> persisted_;
  // As a member it keeps LANGUAGE unset from before SetUp until after TearDown; a test that needs
  // a value puts its own ScopedEnv inside that span.
  ScopedEnv language_env_{"LANGUAGE", std::nullopt};
  std::vector<int> listener_ids_;
};

// --- t --------------------------------------------------------------------------------------

struct LookupCase {
  const char* key;
  std::optional<std::string> default_text;
  std::optional<std::string> lang;
  const char* expected;
};

TEST(Lookup, FallsBackToTheJapaneseTableThenTheDefaultThenTheKey) {
  register_translations({{"ja", {{"test.both", "両方"}, {"test.ja_only", "日本語だけ"}}},
                         {"en", {{"test.both", "both"}, {"test.en_only", "English only"}}},
                         {"xx", {}}});
  // The fall-back chooses a table, not a single text. "fr" and "xx" have no texts at all and get
  // the Japanese table; "en" has some, so a key it lacks goes straight to the default, or to the
  // key when there is no default.
  const LookupCase cases[] = {
      {"test.both", std::nullopt, "en", "both"},
      {"test.both", std::nullopt, "EN", "both"},
      {"test.both", std::nullopt, "ja", "両方"},
      {"test.both", std::nullopt, "fr", "両方"},             // no table: Japanese
      {"test.both", std::nullopt, "xx", "両方"},             // empty table: Japanese
      {"test.en_only", std::nullopt, "ja", "test.en_only"},  // no per-key fall-back to English
      {"test.ja_only", "fallback", "en", "fallback"},        // nor to Japanese
      {"test.missing", std::nullopt, "en", "test.missing"},
      {"test.missing", "fallback", "ja", "fallback"},
      {"test.both", "fallback", "en", "both"},  // a found text beats the default
  };
  for (const auto& c : cases)
    EXPECT_EQ(t(c.key, c.default_text, c.lang), c.expected)
        << c.key << " lang=" << c.lang.value_or("-") << " default=" << c.default_text.value_or("-");
}

TEST_F(LanguageTest, WithoutLanguageArgumentTheEffectiveLanguageIsRead) {
  register_translations({{"ja", {{"test.cancel", "キャンセル"}}}, {"en", {{"test.cancel", "Cancel"}}}});
  // Nothing is overridden, stored or set in the environment at this point, and that combination
  // means Japanese.
  EXPECT_EQ(t("test.cancel"), "キャンセル");
  set_lang_override("en");
  EXPECT_EQ(t("test.cancel"), "Cancel");
}

TEST_F(LanguageTest, ScopedLanguageHoldsThisThreadWithoutAskingTheStoreAndNests) {
  register_translations({{"ja", {{"test.scope", "範囲"}}}, {"en", {{"test.scope", "scope"}}}});
  int asked = 0;
  // Replaces the fixture's provider with one that counts its calls. It refers to a local variable,
  // so it may be used only until the test body ends; TearDown then takes it out.
  set_persisted_language_provider([&] {
    ++asked;
    return persisted_;
  });
  // With "en" stored, a Japanese text below can only come from ScopedLanguage.
  persist_language("en");
  {
    const ScopedLanguage outer("ja");
    persist_language("en");  // a change of the stored language does not reach a page being written
    EXPECT_EQ(t("test.scope"), "範囲");
    EXPECT_EQ(get_lang(), "ja");
    {
      const ScopedLanguage inner("en");
      EXPECT_EQ(t("test.scope"), "scope");
    }
    // The end of the inner scope brings back the outer scope's language, not the stored one.
    EXPECT_EQ(t("test.scope"), "範囲");
    // Neither t nor get_lang asked the provider while a scope was active on this thread.
    EXPECT_EQ(asked, 0);
    std::string other_thread;
    // The thread is joined at once, so reading other_thread and asked afterwards is no data race.
    std::thread([&] { other_thread = t("test.scope"); }).join();
    EXPECT_EQ(other_thread, "scope");  // decided afresh there: the stored "en"
    EXPECT_EQ(asked, 1);
  }
  EXPECT_EQ(t("test.scope"), "scope");
  // The second question comes from the lookup just above, the first on this thread after the outer
  // scope ended.
  EXPECT_EQ(asked, 2);
}

TEST(Lookup, SharedLayerRegistersOnlyIntoAnEmptyTable) {
  // This binary has registered texts already (tests share the process), so nothing changes.
  register_translations({{"en", {{"app.name", "Edition name"}}}});
  register_shared_translations_if_empty();
  EXPECT_EQ(t("app.name", std::nullopt, "en"), "Edition name");
  EXPECT_FALSE(translations_empty());
  // The table belongs to the whole process, so the name is put back for tests that run later.
  register_translations({{"en", {{"app.name", "Quillet"}}}});
}

// --- fill_placeholders ----------------------------------------------------------------------

TEST(FillPlaceholders, FillsKnownNamesOnceAndKeepsTheRest) {
  struct Case {
    const char* text;
    Json values;
    const char* expected;
  };
  // Strings, numbers and booleans are all filled in as plain text. In "{{n}}" the outer brace
  // starts no name and stays, giving "{7}". An array has no names to look up, so the text is
  // returned as it was.
  const Case cases[] = {
      {"{n} of {total}", {{"n", 3}, {"total", "5"}}, "3 of 5"},
      {"Conversation {i}: {title}", {{"i", 1}}, "Conversation 1: {title}"},
      {"{title} / {n}", {{"title", "{n}"}, {"n", 2}}, "{n} / 2"},  // filled text is not filled again
      {"{tag} is required", {{"n", 1}}, "{tag} is required"},
      {"a { b } {n}", {{"n", 7}}, "a { b } 7"},
      {"{{n}}", {{"n", 7}}, "{7}"},
      {"open {n", {{"n", 1}}, "open {n"},
      {"{n}", Json::array({1}), "{n}"},
      {"{ok}", {{"ok", true}}, "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.values), c.expected) << c.text;
}

// --- get_lang -------------------------------------------------------------------------------

struct LangCase {
  std::optional<std::string> persisted;
  // No value means the variable is unset; an empty string is a case of its own, with the same
  // result.
  std::optional<std::string> env;
  const char* expected;
};

TEST_F(LanguageTest, EnvironmentOnlyDecidesWhenNothingIsPersisted) {
  // Only the language at the start of the value counts, in either case: "EN-gb", "en:ja" and
  // "en.UTF-8" all give "en". Other values, among them "C" and the empty one, give "ja".
  const LangCase cases[] = {
      {std::nullopt, std::nullopt, "ja"}, {std::nullopt, "", "ja"},         {std::nullopt, "en_US", "en"},
      {std::nullopt, "EN-gb", "en"},      {std::nullopt, "fr", "ja"},       {std::nullopt, "ja_JP.UTF-8", "ja"},
      {std::nullopt, "en:ja", "en"},      {std::nullopt, "en.UTF-8", "en"}, {std::nullopt, "C", "ja"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("LANGUAGE", c.env);
    EXPECT_EQ(get_lang(), c.expected) << "env=" << c.env.value_or("(unset)");
  }
}

TEST_F(LanguageTest, PersistedLanguageComesBeforeTheEnvironment) {
  // A stored "en" settles it. A stored "ja" or an unsupported "de" leaves the decision to the
  // environment, so both become "en" when LANGUAGE starts with it and "ja" when it is unset.
  const LangCase cases[] = {
      {"en", std::nullopt, "en"}, {"en", "ja_JP", "en"},  // a persisted "en" is never replaced by the environment
      {"EN", std::nullopt, "en"}, {"ja", "en_US", "en"},  // the Japanese candidate yields to the environment
      {"ja", std::nullopt, "ja"}, {"de", std::nullopt, "ja"}, {"de", "en", "en"},
  };
  for (const auto& c : cases) {
    persist_language(c.persisted.value());
    ScopedEnv env("LANGUAGE", c.env);
    EXPECT_EQ(get_lang(), c.expected) << "persisted=" << *c.persisted << " env=" << c.env.value_or("(unset)");
  }
}

TEST_F(LanguageTest, OverrideIsCutToItsLanguageAndUnknownCodesClearIt) {
  ScopedEnv env("LANGUAGE", "en");  // what the effective language is once the override is cleared
  const struct {
    std::optional<std::string> code;
    const char* expected;
  } cases[] = {
      {"ja_JP", "ja"}, {"en-US", "en"}, {"ja", "ja"},         {"fr", "en"}, {"ja-JP", "ja"},
      {"de", "en"},    {"JA", "ja"},    {std::nullopt, "en"}, {"", "en"},
  };
  for (const auto& c : cases) {
    set_lang_override(c.code);
    EXPECT_EQ(get_lang(), c.expected) << "override=" << c.code.value_or("(absent)");
  }
}

TEST_F(LanguageTest, OverrideBeatsPersistedAndEnvironment) {
  ScopedEnv env("LANGUAGE", "en");
  persist_language("en");
  // The store and the environment both say "en" here, so "ja" can only come from the override.
  set_lang_override("ja");
  EXPECT_EQ(get_lang(), "ja");
  set_lang_override(std::nullopt);
  EXPECT_EQ(get_lang(), "en");
}

// --- listeners ------------------------------------------------------------------------------

std::vector<std::string>* g_plain_calls = nullptr;
// A plain function captures nothing, so it reaches the test's vector through the global pointer.
// While that is null, calls are ignored.
void plain_listener(const std::string& lang) {
  if (g_plain_calls) g_plain_calls->push_back("plain:" + lang);
}

TEST_F(LanguageTest, ListenersHearEachChangeOnceInRegistrationOrder) {
  get_lang();  // settle the last reported language ("ja")
  std::vector<std::string> calls;
  listen([&](const std::string& lang) { calls.push_back("first:" + lang); });
  // The failing listener stands between two others: the entry "third" below shows that its
  // exception neither stops the later ones nor leaves set_lang_override.
  listen([&](const std::string&) { throw std::runtime_error("listener failed"); });
  listen([&](const std::string& lang) { calls.push_back("third:" + lang); });

  get_lang();
  EXPECT_TRUE(calls.empty()) << "no change, no call";

  set_lang_override("en-US");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:en", "third:en"}));

  calls.clear();
  t("common.ok");
  // "EN" differs from "en-US" as a text, but both are cut to "en", so there is no change to
  // report.
  set_lang_override("EN");
  EXPECT_TRUE(calls.empty()) << "same language again";

  // Clearing the override returns to "ja", and that counts as a change like setting one.
  set_lang_override(std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:ja", "third:ja"}));
}

TEST_F(LanguageTest, RemovedAndDuplicateListeners) {
  get_lang();
  std::vector<std::string> calls;
  g_plain_calls = &calls;
  const int plain = listen(plain_listener);
  // The second registration returns the first one's id, not a new one.
  EXPECT_EQ(listen(plain_listener), plain) << "the same function is registered once";
  const int removed = listen([&](const std::string& lang) { calls.push_back("removed:" + lang); });
  // Goes past listen() on purpose, as 0 is the answer for a refusal and no id to remember.
  EXPECT_EQ(add_lang_listener(LangListener{}), 0) << "an empty function is not registered";
  remove_lang_listener(removed);

  set_lang_override("en");
  // One entry proves two things: the doubly registered function ran once, and the removed listener
  // stayed silent.
  EXPECT_EQ(calls, (std::vector<std::string>{"plain:en"}));
  // The vector ends with the test body, so the pointer must not outlive it.
  g_plain_calls = nullptr;
}

TEST_F(LanguageTest, ListenerMayLookUpTextsAndRemoveItself) {
  register_translations({{"en", {{"test.relabel", "Relabelled"}}}, {"ja", {{"test.relabel", "再表示"}}}});
  get_lang();
  std::vector<std::string> labels;
  // Declared before the listener and captured by reference, because the id is known only after
  // listen() has returned.
  int self = 0;
  self = listen([&](const std::string&) {
    // The lookup gives the English text, so the new language is already in effect when listeners
    // run.
    labels.push_back(t("test.relabel"));
    remove_lang_listener(self);
  });
  set_lang_override("en");
  // By now the listener has removed itself, so this change adds no second label.
  set_lang_override("ja");
  EXPECT_EQ(labels, (std::vector<std::string>{"Relabelled"}));
}

}  // namespace
}  // namespace quillet
