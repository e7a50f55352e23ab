// The value forms the settings window compares states with, and the changes apply writes.
#include <gtest/gtest.h>

#include "ui/settings/settings_state.h"

namespace quillet::ui {
namespace {

// Checks the plain functions behind the settings window, without opening it. comparable_value
// brings a setting to one form whatever way it was stored, so that "1", " On " and true count as
// equal. changed_entries builds on that idea to pick what has to be written. The remaining
// functions turn values into environment text and read the day and output fields, with a fallback
// for what they cannot use.
TEST(SettingsState, ValueFormsUsedToCompareStates) {
  const struct {
    const char* key;
    Json a, b;
    bool same;
  } cases[] = {
      {"OUTPUT_FORMAT", Json({"pdf", "html", "pdf"}), "html, pdf", true},
      {"OUTPUT_FORMAT", "HTML\tmd", Json({"html", "md"}), true},
      {"OUTPUT_FORMAT", Json({"exe"}), Json::array(), true},
      {"OUTPUT_FORMAT", Json({"html"}), Json({"html", "txt"}), false},
      {"TITLE_CONFIRM", "1", true, true},
      {"TITLE_CONFIRM", " On ", true, true},
      {"TITLE_CONFIRM", 0, false, true},
      {"TITLE_CONFIRM", "maybe", true, false},
      {"PDF_LANDSCAPE", "0", false, true},
      {"TAG_LIST", "a,\n b ,,c", Json({"a", "b", "c"}), true},
      {"TAG_PATTERN", "  ", "", true},
      {"SAVE_DIRECTORY", " /x ", "/x", true},
      {"TITLE_SEPARATOR", " ", "", false},  // a space is a separator of its own
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", nullptr, "", true},
      {"CRASH_BUFFER_AUTO_DELETE_DAYS", 14, "14", true},
  };
  // Only the equality of the two forms is tested, so the form itself may change freely. Formats
  // compare as a set: order, repeats and letter case do not count, and an unknown one such as
  // "exe" is dropped.
  for (const auto& c : cases)
    EXPECT_EQ(comparable_value(c.key, c.a) == comparable_value(c.key, c.b), c.same) << c.key << " " << c.a.dump();
}

TEST(SettingsState, ChangesAreTheEntriesThatDifferFromTheBaseline) {
  const Json persisted{{"TITLE_CONFIRM", false}, {"LANGUAGE", "ja"}, {"OUTPUT_FORMAT", Json({"html"})}};
  const Json baseline{{"TITLE_CONFIRM", false}, {"OUTPUT_FORMAT", Json({"html"})}};
  const Json current{{"TITLE_CONFIRM", "0"},
                     {"OUTPUT_FORMAT", Json({"html", "md"})},
                     {"LANGUAGE", "ja"},
                     {"BODY_INCLUDE_URL", true}};  // not in either: compared with the schema default
  // TITLE_CONFIRM is left out because "0" means the same as the false in the baseline. LANGUAGE is
  // missing from the baseline but equals the persisted value. OUTPUT_FORMAT gained "md", so its
  // whole new list is written.
  EXPECT_EQ(changed_entries(current, baseline, persisted),
            (Json{{"OUTPUT_FORMAT", Json({"html", "md"})}, {"BODY_INCLUDE_URL", true}}));
}

TEST(SettingsState, StagedValuesInTheEnvironment) {
  EXPECT_EQ(staged_env_text(true), "1");
  EXPECT_EQ(staged_env_text(false), "0");
  EXPECT_EQ(staged_env_text(Json({"html", "pdf"})), "html,pdf");
  EXPECT_EQ(staged_env_text(14), "14");
  // Null has no text form, which differs from an empty text. Strings pass through untouched,
  // blanks included.
  EXPECT_EQ(staged_env_text(nullptr), std::nullopt);
  EXPECT_EQ(staged_env_text(" a "), " a ");
}

TEST(SettingsState, RetentionDaysAndOutputNumbers) {
  // Only a whole number above zero and within the limit counts, with blanks around it allowed.
  // Everything else gives no value instead of a corrected one.
  const std::pair<const char*, std::optional<int>> days[] = {
      {"14", 14},
      {" 7 ", 7},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"9999999", std::nullopt},
  };
  for (const auto& [field, expected] : days) EXPECT_EQ(retention_days_from_field(field), expected) << field;

  // An empty object yields the defaults. The margin is held as text, "20", the way a field shows
  // it, while the subfolder switch is a real boolean.
  Json details = read_output_details(Json::object());
  EXPECT_TRUE(output_numbers_valid(details));
  EXPECT_EQ(details["PDF_MARGIN_MM"], "20");
  EXPECT_EQ(details["USE_PDF_SUBFOLDER"], true);
  // An unknown style falls back to "modern", whereas a page size in the wrong letter case is
  // recognised and put in capitals.
  EXPECT_EQ(read_output_details(Json{{"HTML_STYLE", "Fancy"}, {"PDF_PAGE_SIZE", "letter"}})["HTML_STYLE"], "modern");
  EXPECT_EQ(read_output_details(Json{{"PDF_PAGE_SIZE", "letter"}})["PDF_PAGE_SIZE"], "LETTER");
  EXPECT_EQ(read_output_details(Json{{"PDF_LANDSCAPE", "true"}})["PDF_LANDSCAPE"], "1");
}

}  // namespace
}  // namespace quillet::ui
