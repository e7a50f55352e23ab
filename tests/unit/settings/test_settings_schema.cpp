/*
 * Checks the settings table and the pure functions that clean values. For each entry the table
 * holds a key, a default, a validator and possibly a change action, and find_setting looks entries
 * up by key. Most tests walk a list of cases, so a new rule is best covered by a new row. The last
 * tests cover the normalisers, which repair output formats and file-name characters. Nothing here
 * touches the disk or the environment, so no fixture is needed.
 */
#include <gtest/gtest.h>

#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"

namespace quillet {
namespace {

TEST(SettingsSchema, EveryDefaultPassesItsOwnValidation) {
  for (const SettingDefinition& setting : SETTINGS_SCHEMA) {
    // Stops here when the validator is missing, since the next line calls it.
    ASSERT_TRUE(setting.validator) << setting.key;
    EXPECT_TRUE(setting.validator(setting.default_value)) << setting.key << " = " << setting.default_value.dump();
  }
  // KNOWN_KEYS holds each key once, so a repeated table entry makes it smaller than the table.
  EXPECT_EQ(KNOWN_KEYS.size(), SETTINGS_SCHEMA.size()) << "a key appears twice";
}

TEST(SettingsSchema, DefaultsThatReadersDependOn) {
  struct Case {
    const char* key;
    Json expected;
  } cases[] = {
      {"QUILLET_TTK_THEME", "flatly"},
      {"QUILLET_ICON_TOPMOST_ON", "\U0001F4CC"},
      {"QUILLET_ICON_SETTINGS", "\uE115"},
      {"OUTPUT_FORMAT", Json::array({"html"})},
      {"DIALOG_TOPMOST", true},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", nullptr},
      {"TAG_ENABLED", nullptr},
      {"PDF_MARGIN_MM", 20.0},
      {"CHROME_CACHE_WARN_GB", 0.3},
      {"LANGUAGE", "ja"},
      {"TITLE_PARTS", "date,time,project,title"},
      {"DATE_FORMAT", "%Y_%m_%d"},
      {"TAG_PATTERN", "{tag}"},
      {"WINDOW_GEOMETRIES", Json::object()},
  };
  for (const auto& c : cases) {
    const SettingDefinition* setting = find_setting(c.key);
    ASSERT_NE(setting, nullptr) << c.key;
    EXPECT_EQ(setting->default_value, c.expected) << c.key;
    // Numbers compare by value, so an integer 20 would pass the check above; only the type check
    // tells it from 20.0. The type shows in the text form, "20.0" against "20".
    EXPECT_EQ(setting->default_value.type(), c.expected.type()) << c.key;  // 20.0 stays a float
  }
  // Such a key may still stand in a settings file, where it is kept as an unknown key, but it has
  // no default and no validator.
  EXPECT_EQ(find_setting("IMAGE_EMBED_MODE"), nullptr);
}

TEST(SettingsSchema, OnlyTheImmediateKeysHaveChangeActions) {
  // The complete set of keys with a change action. A table entry that gains or loses its action
  // fails the test until this list is changed as well.
  const std::set<std::string> immediate = {"QUILLET_TTK_THEME",
                                           "QUILLET_ICON_FONT_FAMILY",
                                           "QUILLET_ICON_TOPMOST_ON",
                                           "QUILLET_ICON_TOPMOST_OFF",
                                           "QUILLET_ICON_COMPACT",
                                           "QUILLET_ICON_SETTINGS",
                                           "HTML_STYLE",
                                           "HTML_FONT_FAMILY",
                                           "OUTPUT_FORMAT",
                                           "BATCH_SAVE",
                                           "DIALOG_TOPMOST",
                                           "SAVE_DIRECTORY",
                                           "LANGUAGE",
                                           "TITLE_PARTS",
                                           "TITLE_SEPARATOR",
                                           "DATE_FORMAT",
                                           "TIME_FORMAT",
                                           "DATE_SEPARATOR",
                                           "TIME_SEPARATOR",
                                           "BODY_INCLUDE_TIMESTAMP",
                                           "BODY_INCLUDE_URL",
                                           "BODY_INCLUDE_TAGS"};
  for (const SettingDefinition& setting : SETTINGS_SCHEMA)
    EXPECT_EQ(setting.immediate_apply(), immediate.count(setting.key) > 0) << setting.key;
}

// One block per kind of validation; each names a key that uses it.
TEST(SettingsSchema, ValidationByKind) {
  // Boolish takes true, false, the integers 0 and 1, and the same as text in any case with spaces
  // around it; 1.0 and "yes" are refused. Numberish takes a number, or text that is a plain
  // decimal number as a whole once trimmed: " 12.5 " and "-1e2" pass, while "12mm", "0x10", "nan"
  // and the boolean true do not.
  struct Case {
    const char* key;
    // The JSON type counts as much as the content. OUTPUT_MAX_GB refuses "5" as text, and
    // CRASH_BUFFER_AUTO_DELETE_DAYS accepts 7 but not 7.0, "7" or true.
    Json value;
    // Length limits count code points, not bytes: the eight Japanese characters take 24 bytes in
    // UTF-8 and still fit a limit of 8. Where a value is trimmed first, only the rest is measured,
    // so a theme name of three spaces is empty and refused.
    bool accepted;
  } cases[] = {
      // bool
      {"CRASH_BUFFER_ENABLED", true, true},
      {"CRASH_BUFFER_ENABLED", "true", false},
      {"CRASH_BUFFER_ENABLED", 1, false},
      // boolish
      {"TITLE_CONFIRM", false, true},
      {"TITLE_CONFIRM", 0, true},
      {"TITLE_CONFIRM", 1, true},
      {"TITLE_CONFIRM", " TRUE ", true},
      {"TITLE_CONFIRM", "0", true},
      {"TITLE_CONFIRM", 2, false},
      {"TITLE_CONFIRM", "yes", false},
      {"TITLE_CONFIRM", 1.0, false},
      {"TITLE_CONFIRM", nullptr, false},
      // number
      {"OUTPUT_MAX_GB", 5, true},
      {"OUTPUT_MAX_GB", 0.5, true},
      {"OUTPUT_MAX_GB", -1, true},
      {"OUTPUT_MAX_GB", "5", false},
      {"OUTPUT_MAX_GB", true, false},
      // numberish
      {"PDF_MARGIN_MM", 12, true},
      {"PDF_MARGIN_MM", 12.5, true},
      {"PDF_MARGIN_MM", " 12.5 ", true},
      {"PDF_MARGIN_MM", "+3", true},
      {"PDF_MARGIN_MM", "-1e2", true},
      {"PDF_MARGIN_MM", ".5", true},
      {"PDF_MARGIN_MM", "12mm", false},
      {"PDF_MARGIN_MM", "", false},
      {"PDF_MARGIN_MM", "+-3", false},
      {"PDF_MARGIN_MM", "nan", false},
      {"PDF_MARGIN_MM", "inf", false},
      {"PDF_MARGIN_MM", "0x10", false},
      {"PDF_MARGIN_MM", true, false},
      // text of at most n code points (8 here)
      {"DATE_SEPARATOR", "12345678", true},
      {"DATE_SEPARATOR", "日本語日本語日本", true},
      {"DATE_SEPARATOR", "123456789", false},
      {"DATE_SEPARATOR", 5, false},
      // trimmed length within bounds
      {"QUILLET_TTK_THEME", "  darkly ", true},
      {"QUILLET_TTK_THEME", "   ", false},
      {"QUILLET_TTK_THEME", std::string(33, 'x'), false},
      {"QUILLET_ICON_COMPACT", "📌", true},
      {"QUILLET_ICON_COMPACT", "123456789", false},
      // fixed words
      {"HTML_STYLE", "simple", true},
      {"HTML_STYLE", "Simple", false},
      {"TAG_POSITION", "TAIL", true},
      {"TAG_POSITION", "middle", false},
      {"DIALOG_TOPMOST", " Off ", true},
      {"DIALOG_TOPMOST", "maybe", false},
      {"DIALOG_TOPMOST", 1, false},
      // language codes
      {"LANGUAGE", "en-US", true},
      {"LANGUAGE", "EN", true},
      {"LANGUAGE", "fr", false},
      {"LANGUAGE", " en", false},
      {"LANGUAGE", "", false},
      // containers
      {"WINDOW_GEOMETRIES", Json::object(), true},
      {"WINDOW_GEOMETRIES", Json::array(), false},
      {"TAG_LIST", Json::array({"a"}), true},
      {"TAG_LIST", Json::array({"a", 1}), false},
      {"TAG_LIST", "a", false},
      {"TAG_ENABLED", nullptr, true},
      {"TAG_ENABLED", Json::array({"x"}), true},
      {"TAG_ENABLED", 3, false},
      {"SELECTION_ORDER", Json::array({1, "a"}), true},
      {"SELECTION_ORDER", Json::object(), false},
      {"OUTPUT_FORMAT", Json::array({"pdf", "md"}), true},
      {"OUTPUT_FORMAT", Json::array({"docx"}), false},
      {"OUTPUT_FORMAT", "html", false},
      // positive integer or null
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", nullptr, true},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", 7, true},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", 0, false},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", -3, false},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", 7.0, false},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", "7", false},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", true, false},
      // tag pattern
      {"TAG_PATTERN", "[{tag}]", true},
      {"TAG_PATTERN", "tag", false},
      {"TAG_PATTERN", "{tag}" + std::string(60, '-'), false},
  };
  for (const auto& c : cases) {
    // Fixed words differ in strictness from key to key. HTML_STYLE must match exactly,
    // TAG_POSITION ignores case, and DIALOG_TOPMOST ignores case and outer spaces. LANGUAGE
    // ignores case but refuses " en".
    const SettingDefinition* setting = find_setting(c.key);
    ASSERT_NE(setting, nullptr) << c.key;
    // Validators only judge a value and do not repair it. The last TAG_PATTERN case contains the
    // required "{tag}" but is 65 characters long and fails on length alone.
    EXPECT_EQ(setting->validator(c.value), c.accepted) << c.key << " = " << c.value.dump();
  }
}

// Text is split at commas, trimmed and lower-cased, so "PDF, html" gives pdf and html. In a list,
// "PDF" fails on its case and 3 on its type, which leaves md and txt. If nothing usable is left,
// the result is html, so callers can rely on at least one format.
TEST(OutputFormat, ReadingIsLenientAndNeverEmpty) {
  struct Case {
    Json stored;
    Json expected;
  } cases[] = {
      {"PDF, html", Json::array({"pdf", "html"})},
      {"docx", Json::array({"html"})},
      {Json::array(), Json::array({"html"})},
      {Json::array({"md", "PDF", 3, "txt"}), Json::array({"md", "txt"})},  // list items must match exactly
      {42, Json::array({"html"})},
      {nullptr, Json::array({"html"})},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_output_format_for_read(c.stored), c.expected) << c.stored.dump();
}

TEST(OutputFormat, UpdateListIsCleanedBeforeValidation) {
  // Unlike on reading, list items are trimmed and lower-cased here: "PDF" becomes pdf, the second
  // "pdf" is a duplicate, " html " loses its spaces, and 3 and "docx" are dropped.
  EXPECT_EQ(normalize_output_format_for_update(Json::array({"PDF", "pdf", " html ", 3, "docx"})),
            Json::array({"pdf", "html"}));
  EXPECT_EQ(normalize_output_format_for_update("pdf"), "pdf");  // left for validation to refuse
}

TEST(FileNameChars, FullWidthLookAlikes) {
  // Each character that is not allowed in Windows file names is replaced by its full-width form,
  // so the name still looks the same.
  EXPECT_EQ(translate_fs_chars("a/b\\c:d*e?f\"g<h>i|j"), "a／b＼c：d＊e？f＂g＜h＞i｜j");
  EXPECT_EQ(translate_fs_chars("日本語 ok"), "日本語 ok");
  // A full-width slash takes three bytes in UTF-8, so 40 slashes become 120 bytes.
  EXPECT_EQ(translate_fs_chars(std::string(40, '/')).size(), 40u * 3);  // no length limit
}

// The separator goes through the same character replacement and is then cut to 16 code points.
// Cutting by bytes would break the full-width row, where 16 characters fill 48 bytes. Null gives
// empty text, and other values use their text form, with "True" capitalised.
TEST(FileNameChars, TitleSeparatorNormalised) {
  struct Case {
    Json value;
    std::string expected;
  } cases[] = {
      {nullptr, ""},
      {"a:b", "a：b"},
      {std::string(20, '-'), std::string(16, '-')},
      {"／／／／／／／／／／／／／／／／／", "／／／／／／／／／／／／／／／／"},  // cut by code points
      {5, "5"},
      {true, "True"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title_separator(c.value), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace quillet
