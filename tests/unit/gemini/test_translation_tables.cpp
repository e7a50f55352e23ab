// The shared translation layer, the Gemini overlay and the edition's finished table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "edition/gemini/translations_gemini.h"
#include "support/test_paths.h"

namespace quillet {
namespace {

// Only the keys are kept, so two languages with different texts compare equal as long as neither
// has a key the other lacks.
std::set<std::string> keys_of(const std::map<std::string, std::string>& entries) {
  std::set<std::string> keys;
  for (const auto& [key, text] : entries) keys.insert(key);
  return keys;
}

// Names in braces made of lower-case letters and underscores, as the callers fill them.
std::set<std::string> placeholders_in(const std::string& text) {
  std::set<std::string> names;
  // The search resumes one character after the last opening brace, not after its closing one. In
  // "{{n}}" the first name read is therefore "{n", which the letter test rejects, and the second
  // is "n".
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open + 1);
    // With no closing brace left, no later opening brace can be completed either.
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    // std::all_of is true for an empty range, so without the first test "{}" would add an empty
    // name.
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
      names.insert(name);
  }
  return names;
}

// What a has and b lacks, so the order of the arguments matters: {x, y} against {y, z} gives {x}.
// std::set_difference needs sorted ranges, which iterating a std::set provides.
std::set<std::string> set_difference_of(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

TEST(SharedLayer, BothLanguagesCarryTheSameKeys) {
  const auto& shared = shared_translations();
  // at() throws on a missing language, so together with the size of two the lines below also show
  // that the languages are exactly "en" and "ja".
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_FALSE(shared.at("en").empty());
  EXPECT_EQ(keys_of(shared.at("en")), keys_of(shared.at("ja")));
}

TEST(GeminiOverlay, DeletionsAreDistinctAndNameSharedKeys) {
  const auto& overlay = gemini::gemini_translation_overlay();
  // A set drops repeats, so the sizes agree only when no key is listed twice.
  EXPECT_EQ(std::set<std::string>(overlay.deletions.begin(), overlay.deletions.end()).size(), overlay.deletions.size());
  // Every deleted key but the three "ok" window keys exists in the shared layer.
  const auto shared_keys = keys_of(shared_translations().at("en"));
  std::set<std::string> absent;
  for (const auto& key : overlay.deletions)
    if (!shared_keys.count(key)) absent.insert(key);
  // Comparing the exact set catches both directions: a deletion that misspells a shared key adds a
  // name here, and one of these three turning up in the shared layer removes one.
  EXPECT_EQ(absent, (std::set<std::string>{"ok.compact", "ok.restore_view", "ok.topmost.toggle"}));
}

// Every key is in both languages but the edition's three English-only window texts (a Japanese
// user meets their callers' defaults).
TEST(GeminiTable, EveryKeyIsInBothLanguagesButThreeEnglishOnes) {
  const TranslationTable table = gemini::gemini_translations();
  const auto en = keys_of(table.at("en"));
  const auto ja = keys_of(table.at("ja"));
  // Both directions are needed: this one allows no exception, the next one allows just the three
  // named keys.
  EXPECT_TRUE(set_difference_of(ja, en).empty());
  EXPECT_EQ(set_difference_of(en, ja), (std::set<std::string>{"ok.message", "ok.ok", "ok.restore_page"}));
}

// std::isalnum is undefined for negative values other than EOF, and the bytes of Japanese text are
// negative where char is signed, hence the cast.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The keys of every `t("literal"…)` call in one source text. A call whose key is computed
// (a variable, a table field) is not seen here.
std::set<std::string> literal_keys_in(const std::string& source) {
  std::set<std::string> keys;
  for (std::size_t at = source.find("t(\""); at != std::string::npos; at = source.find("t(\"", at + 1)) {
    if (at > 0) {
      // A name character before the t means the end of a longer name, as in set("a"); a dot, an
      // arrow or a colon means a member or a qualified name. At position 0 there is nothing before
      // it to look at.
      const char before = source[at - 1];
      if (is_name_char(before) || before == '.' || before == '>' || before == ':') continue;
    }
    // Steps over the t, the parenthesis and the quote, so begin is the first character of the key.
    const std::size_t begin = at + 3;
    const std::size_t end = source.find('"', begin);
    if (end == std::string::npos) break;
    // A literal that only starts the key ("prefix." + name) names no key of its own.
    const std::size_t next = source.find_first_not_of(" \t\r\n", end + 1);
    // A whole key is followed by the end of the call or by its next argument. In t("e." + name)
    // the next character is a plus sign, so "e." is dropped.
    if (next != std::string::npos && (source[next] == ')' || source[next] == ','))
      keys.insert(source.substr(begin, end - begin));
  }
  return keys;
}

// The five calls in the second text are each turned down for a different reason: a longer name, a
// dot, an arrow, a colon and a literal that is only the start of a key.
TEST(LiteralKeyScan, FindsCallsAndSkipsLookAlikes) {
  EXPECT_EQ(literal_keys_in("f(t(\"a.b\"), x); y = t(\"c\");"), (std::set<std::string>{"a.b", "c"}));
  EXPECT_TRUE(literal_keys_in("set(\"a\"); obj.t(\"b\"); p->t(\"c\"); ns::t(\"d\"); t(\"e.\" + name);").empty());
}

// A key the code asks for by name but the table lacks shows the bare key to the person.
TEST(GeminiTable, EveryKeyTheSourcesAskForIsInBothLanguages) {
  const TranslationTable table = gemini::gemini_translations();
  std::size_t scanned = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testing::source_dir() / "src")) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    // Binary mode hands over the bytes as stored, without newline translation.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& key : literal_keys_in(text.str())) {
      // literal_keys_in returns a set, so a key asked for several times in one source counts once
      // for that source. The total guards against a scan that matches nothing and would pass with
      // no check made.
      ++scanned;
      EXPECT_EQ(table.at("en").count(key), 1u) << "no English text for " << key << " (" << entry.path() << ")";
      EXPECT_EQ(table.at("ja").count(key), 1u) << "no Japanese text for " << key << " (" << entry.path() << ")";
    }
  }
  EXPECT_GT(scanned, 100u);  // the scan did find the calls
}

TEST(GeminiTable, BuildingItLeavesTheSharedLayerAsItWas) {
  // This is a copy, so it keeps the values from before the build, whatever happens to the shared
  // layer.
  const TranslationTable before = shared_translations();
  gemini::gemini_translations();
  EXPECT_EQ(shared_translations(), before);
  // The Gemini table has "Notebook" under this key, so "Project" here shows that the overlay's
  // text did not leak back into the shared layer.
  EXPECT_EQ(shared_translations().at("en").at("settings.title_parts.project"), "Project");
}

TEST(GeminiTable, DeletedFeaturesAreGoneInBothLanguages) {
  const TranslationTable table = gemini::gemini_translations();
  for (const auto& key : gemini::gemini_translation_overlay().deletions) {
    // Zero also holds for a deletion that names no shared key, so the whole list can be checked
    // without exceptions.
    EXPECT_EQ(table.at("en").count(key), 0u) << key;
    EXPECT_EQ(table.at("ja").count(key), 0u) << key;
  }
}

TEST(TranslationTables, BothLanguagesCarryTheSamePlaceholders) {
  // A name outside this list is taken for a misspelling: fill_placeholders leaves a name it has no
  // value for in the text, braces included, where the reader would see it.
  const std::set<std::string> allowed = {"count",  "total",   "n",      "i",       "path",    "error",   "backup",
                                         "start",  "mtime",   "latest", "current", "version", "vendor",  "reason",
                                         "size",   "formats", "again",  "title",   "name",    "percent", "zip",
                                         "images", "others",  "format", "folder",  "command", "shell",   "captured",
                                         "known",  "files",   "folders"};
  // These two describe the tag pattern and show "{tag}" literally; they are never filled.
  const std::set<std::string> literal_tag_keys = {"settings.tags.pattern.hint", "settings.tags.pattern.label"};

  // The finished table is checked as well as the shared layer, because an overlay can replace a
  // text in one language and leave the other alone.
  const std::pair<const char*, TranslationTable> layers[] = {{"shared", shared_translations()},
                                                             {"gemini", gemini::gemini_translations()}};
  for (const auto& [layer, table] : layers) {
    for (const auto& [key, en_text] : table.at("en")) {
      const auto en_names = placeholders_in(en_text);
      auto ja = table.at("ja").find(key);
      // A key that only English has is skipped in this comparison, but its names are still checked
      // against the list below.
      if (ja != table.at("ja").end()) {
        EXPECT_EQ(en_names, placeholders_in(ja->second)) << layer << " " << key;
      }
      // Checking the English names is enough: where a Japanese text exists, the comparison above
      // has already required the same names of it.
      for (const auto& name : en_names) {
        const bool ok = allowed.count(name) || (name == "tag" && literal_tag_keys.count(key));
        EXPECT_TRUE(ok) << layer << " " << key << " uses {" << name << "}";
      }
    }
  }
}

TEST(TranslationTables, NoTextIsEmptyOrHasStrayWhitespaceAtTheEnd) {
  // Texts that deliberately begin or end with a blank are joined to neighbours by their callers.
  const std::set<std::string> padded = {"realtime.waiting", "title.confirm.image_count_prefix",
                                        "import.page.count.estimate", "import.page.count.formats",
                                        "import.page.count.unplaced"};
  for (const auto& [lang, entries] : gemini::gemini_translations())
    for (const auto& [key, text] : entries) {
      EXPECT_FALSE(text.empty()) << lang << " " << key;
      // EXPECT_FALSE does not stop the test, so the emptiness check is repeated here to keep
      // back() away from an empty string, where it is undefined.
      if (!padded.count(key) && !text.empty()) {
        EXPECT_TRUE(text.back() != ' ' && text.back() != '\n') << lang << " " << key;
      }
    }
}

struct TellingRow {
  const char* key;
  const char* en;
  const char* ja;
};

TEST(GeminiTable, TellingRowsAreVerbatim) {
  const TellingRow rows[] = {
      {"app.name", "Quillet", "Quillet"},
      {"ok.title", "Quillet", "Quillet"},
      {"continue.title", "Quillet", "Quillet"},
      {"pdf.warn.title", "Quillet", "Quillet"},
      {"app.already_running.title", "Quillet（Gemini）", "Quillet（Gemini）"},
      {"app.already_running.message", "Quillet (Gemini) is already running. Another instance cannot be started.",
       "Quillet（Gemini）は既に起動中です。二重起動はできません。"},
      {"title.confirm.message_count", "Captured messages: {count}", "取得済みメッセージ件数: {count}"},
      {"title.confirm.image_count_prefix", "\u3000Captured images ", "\u3000取得した画像 "},
      {"title.confirm.image_count_suffix", "/{total}", "/{total}枚"},
      {"settings.language.en", "English", "English"},
      {"settings.language.ja", "Japanese", "日本語"},
      {"realtime.icon", "⦿", "⦿"},
      {"scroll_snap.icon", "△", "△"},
      {"settings.title_parts.project", "Notebook", "ノートブック"},
      {"common.cancel", "Cancel", "キャンセル"},
      {"common.close", "Done", "削除終了"},
      {"no_messages_found.body", "No messages found. Open a Gemini conversation thread, then retry.",
       "メッセージが見つかりません。Geminiで会話スレッドを開いてから再試行してください。"},
      {"save.write_failed.title", "Save failed", "保存できませんでした"},
  };
  const TranslationTable table = gemini::gemini_translations();
  for (const auto& row : rows) {
    // A wrong text fails only its own row, whereas a missing key makes at() throw and ends the
    // test.
    EXPECT_EQ(table.at("en").at(row.key), row.en) << row.key;
    EXPECT_EQ(table.at("ja").at(row.key), row.ja) << row.key;
  }
}

TEST(TranslationOverlay, OverridesAddsThenDeletesOnACopy) {
  const TranslationTable base = {{"en", {{"a", "A"}, {"b", "B"}}}, {"ja", {{"a", "あ"}, {"b", "い"}}}};
  TranslationOverlay overlay;
  overlay.entries = {{"en", {{"a", "A2"}, {"c", "C"}, {"b", "B2"}}}};
  // "b" is both overridden above and deleted here. Were deletions applied first, the entries would
  // bring it back as "B2". "absent" is in no table and has to be passed over quietly.
  overlay.deletions = {"b", "absent"};

  const TranslationTable result = apply_translation_overlay(base, overlay);
  EXPECT_EQ(result.at("en"), (std::map<std::string, std::string>{{"a", "A2"}, {"c", "C"}}));
  // The overlay has no Japanese entries, yet "b" is gone here too: a deletion reaches every
  // language of the base.
  EXPECT_EQ(result.at("ja"), (std::map<std::string, std::string>{{"a", "あ"}}));
  EXPECT_EQ(base.at("en").at("b"), "B");  // the base layer is untouched
}

}  // namespace
}  // namespace quillet
