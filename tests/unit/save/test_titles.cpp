/*
 * Checks how a saved conversation gets its file name and its document title. A raw title is
 * cleaned and cut, joined with date, time and project into a base name, and then tags are added or
 * taken off according to the settings. Most checks are tables of settings and expected text, run
 * against one fixed local time so that the date and time parts stay constant. Fixture tests first
 * clear the environment variables that could stand in for a missing setting, and some set one
 * again to check which source wins.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <vector>

#include "common/text.h"
#include "core/save/titles.h"
#include "core/settings/settings_store.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using testing::ScopedEnv;

// Handed to the title functions as their fallback; a result equal to it means that cleaning left
// nothing of the input.
constexpr const char* kDefault = "Gemini_Conversation";

// Tests named *_FullWidth need the full-width map of the settings store (/ -> ／ ...); they skip
// while the store only passes text through.
bool full_width_map_live() { return translate_fs_chars("/") == "／"; }
// GTEST_SKIP returns from the function it is written in, so this has to stand directly in the test
// body, ahead of the expectations. Inside a helper it would leave just the helper and the test
// would run on.
#define REQUIRE_FULL_WIDTH_MAP() \
  if (!full_width_map_live()) GTEST_SKIP() << "needs the settings store's full-width map"

// 2025-01-31 09:05:07 local time.
SaveClock::time_point fixed_now() {
  std::tm tm{};
  // Years count from 1900 and months from 0, so 125 and 0 mean January 2025.
  tm.tm_year = 125;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  // A negative value lets mktime work out whether daylight saving time applies; a fixed 0 or 1
  // could shift the hour in some time zones.
  tm.tm_isdst = -1;
  return SaveClock::from_time_t(std::mktime(&tm));
}

// The unit may be several bytes long, and times counts units, not characters: "日本語" repeated 3334
// times is 10002 code points in 30006 bytes.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Clears the environment variables the name builders fall back to.
class NameEnv : public ::testing::Test {
 protected:
  // Owned by the fixture so that the variables stay cleared through the whole test body; locals in
  // SetUp would end before the test starts. A test that needs a value sets its own ScopedEnv on
  // top, which ends before these do.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  void SetUp() override {
    for (const char* key : {"TITLE_PARTS", "TITLE_SEPARATOR", "DATE_FORMAT", "TIME_FORMAT", "BODY_INCLUDE_TAGS"})
      env_.push_back(std::make_unique<ScopedEnv>(key, std::nullopt));
  }
};

// Forbidden and control characters become underscores, and the ends lose spaces (the ideographic
// one too), dots and underscores. The order shows in the row of nine forbidden characters: they
// turn into nine underscores, the trim removes them all, and the default is returned. The cut
// counts 120 code points, hence 40 repeats of the three-character unit.
TEST(SanitizeTitle, CleansTrimsAndCuts) {
  struct Case {
    // A std::string because one row holds a NUL in the middle, where a C string would end.
    std::string title;
    std::string expected;
  } cases[] = {
      {"...", kDefault},
      {"a/b:c", "a_b_c"},
      {"  Plan  ", "Plan"},
      {"", kDefault},
      {"   \t ", kDefault},
      {"\u3000Plan\u3000", "Plan"},
      {"_. Plan ._", "Plan"},
      {"\\/:*?\"<>|", kDefault},
      {"tab\there", "tab_here"},
      {"del\x7f"
       "x",
       "del_x"},
      {"nul" + std::string(1, '\0') + "x", "nul_x"},
      {repeat("x", 200), repeat("x", 120)},
      {repeat("🎉", 130), repeat("🎉", 120)},
      {repeat("日本語", 3334), repeat("日本語", 40)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_title(c.title, kDefault), c.expected) << c.title.substr(0, 40);
}

TEST(SanitizeTitle, InvalidUtf8BecomesReplacementCharacters) {
  // Each of the three invalid bytes gives its own replacement character. The literal is split
  // after \xAF because c and d are hex digits and would otherwise be read as part of the escape.
  const std::string cleaned = sanitize_title(
      "ab\xFF\xC0\xAF"
      "cd",
      kDefault);
  EXPECT_TRUE(is_valid_utf8(cleaned));
  EXPECT_EQ(cleaned,
            "ab\uFFFD\uFFFD\uFFFD"
            "cd");
  // A cut never splits a code point, whatever the input bytes.
  EXPECT_TRUE(is_valid_utf8(sanitize_title(repeat("\xE3\x81", 500), kDefault)));
}

// Without a list no title counts as generic. With one, the title is compared whole, after trimming
// and without regard to case, so "New Chat 2" does not match "new chat".
TEST(GenericTitles, NoneInThisEditionAndCaseInsensitiveWhereGiven) {
  EXPECT_FALSE(is_generic_chat_title("Gemini"));
  EXPECT_FALSE(is_generic_chat_title(""));
  EXPECT_TRUE(is_generic_chat_title("  New Chat ", {"new chat"}));
  EXPECT_FALSE(is_generic_chat_title("New Chat 2", {"new chat"}));
}

TEST(GenericTitles, TitleFromFirstUserLine) {
  auto msg = [](std::string role, std::string text) {
    Message m;
    m.role = std::move(role);
    m.text = std::move(text);
    return m;
  };
  // The assistant's message is passed over, and so is the blank first line of the user's. The next
  // line, trimmed to "first/line: x", is then cleaned like any title.
  EXPECT_EQ(
      choose_title_from_messages({msg("assistant", "hello"), msg("user", "  \n  first/line: x \nsecond")}, kDefault),
      "first_line_ x");
  // A user line that cleans away to nothing gives the default, while a conversation with no user
  // message gives nullopt, so a caller can tell the two apart.
  EXPECT_EQ(choose_title_from_messages({msg("user", " ... ")}, kDefault), kDefault);
  EXPECT_EQ(choose_title_from_messages({msg("user", repeat("a", 300))}, kDefault), repeat("a", 120));
  EXPECT_EQ(choose_title_from_messages({msg("assistant", "only")}, kDefault), std::nullopt);
  EXPECT_EQ(choose_title_from_messages({}, kDefault), std::nullopt);
}

// The words are searched for as substrings, with no delimiter needed, and are returned in the
// order they stand in the text. That is why "datetime" yields both date and time, and why text
// without a known word gives an empty list.
TEST(TitleParts, WordsFoundAnywhereFirstOccurrenceOnly) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V expected;
  } cases[] = {
      {"date,time,project,title", {"date", "time", "project", "title"}},
      {"Title, DATE", {"title", "date"}},
      {"date,date", {"date"}},
      {"datetime", {"date", "time"}},
      {"projecttitle", {"project", "title"}},
      {"name, when", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_title_parts(c.text), c.expected) << c.text;
}

// A percent sign must begin a complete conversion, so one left at the end is refused while "%%"
// passes. The modifiers E and O are accepted just before the conversions that allow them: %Ey is
// valid, %Ez is not.
TEST(TimePatterns, OnlyConversionsTheCLibraryAccepts) {
  struct Case {
    const char* pattern;
    bool valid;
  } cases[] = {{"%Y_%m_%d", true}, {"%H%M%S", true}, {"plain", true}, {"100%%", true}, {"%Ey %Od", true},
               {"%Q", false},      {"%", false},     {"%Y%", false},  {"%Ez", false},  {"%E", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_time_pattern(c.pattern), c.valid) << c.pattern;
}

// The project name is matched as plain text and with its case: the dot in "a.b" does not match the
// x in "[axb]". A bracketed name may be followed directly by the title, but a bare one needs a
// mark such as - or | after it, otherwise "Notebook Plan" would lose a word that belongs to the
// title.
TEST(ProjectPrefix, RemovedLiterallyFromTheStart) {
  struct Case {
    const char* title;
    const char* project;
    const char* expected;
  } cases[] = {
      {"[Notebook] - Plan", "Notebook", "Plan"},
      {"  [ Notebook ]: Plan", "Notebook", "Plan"},
      {"[Notebook]Plan", "Notebook", "Plan"},
      {"Notebook | Plan", "Notebook", "Plan"},
      {"Notebook - Plan", "Notebook", "Plan"},
      {"Notebook Plan", "Notebook", "Notebook Plan"},
      {"[notebook] Plan", "Notebook", "[notebook] Plan"},
      {"[a.b] x", "a.b", "x"},
      {"[axb] x", "a.b", "[axb] x"},
      {"Plan [Notebook]", "Notebook", "Plan [Notebook]"},
      {"[Notebook]", "Notebook", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_project_prefix(c.title, c.project), c.expected) << c.title;
}

using Separator = NameEnv;

// An empty separator is a valid choice and stays empty, whereas a blank one shrinks to a single
// space. The full-width underscore becomes a plain one, the combining low line is dropped, and 20
// letters are cut to 16. A value that is no string counts as not set and gives "_".
TEST_F(Separator, NormalisedFromSettingsOrEnvironment) {
  struct Case {
    Json settings;
    std::string expected;
  } cases[] = {
      {{{"TITLE_SEPARATOR", ""}}, ""},
      {{{"TITLE_SEPARATOR", "   "}}, " "},
      {{{"TITLE_SEPARATOR", "\t"}}, " "},
      {{{"TITLE_SEPARATOR", "_"}}, "_"},
      {{{"TITLE_SEPARATOR", "＿"}}, "_"},
      {{{"TITLE_SEPARATOR", "-\u0332"}}, "-"},
      {{{"TITLE_SEPARATOR", "abcdefghijklmnopqrst"}}, "abcdefghijklmnop"},
      {{{"TITLE_SEPARATOR", 5}}, "_"},
      {Json::object(), "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_title_separator(c.settings), c.expected) << c.settings.dump();

  ScopedEnv env("TITLE_SEPARATOR", "~");
  // The environment is consulted here because the settings hold no separator of their own.
  EXPECT_EQ(resolve_title_separator(Json::object()), "~");
  EXPECT_EQ(resolve_title_separator({{"TITLE_SEPARATOR", ""}}), "") << "a string in the file wins, even empty";
}

TEST_F(Separator, ForbiddenCharacterKeepsItsLook_FullWidth) {
  REQUIRE_FULL_WIDTH_MAP();
  EXPECT_EQ(resolve_title_separator({{"TITLE_SEPARATOR", "ab/"}}), "ab／");
}

using BaseName = NameEnv;

// When the chosen parts yield nothing, the default date, time and title are used: "project"
// without a project does this, and so does a title that consists of the project prefix alone,
// which then appears unstripped. Rejected patterns differ from blank ones: "%Q" gives the date as
// 2025-01-31 with hyphens, while a blank DATE_FORMAT gives the usual 2025_01_31.
TEST_F(BaseName, ComposedFromPartsSeparatorAndPatterns) {
  struct Case {
    Json settings;
    std::string title;
    std::optional<std::string> project;
    std::string expected;
  } cases[] = {
      {Json::object(), "Plan", std::nullopt, "2025_01_31_090507_Plan"},
      {{{"TITLE_PARTS", "Title, DATE"}}, "Plan", std::nullopt, "Plan_2025_01_31"},
      {{{"TITLE_PARTS", "date,date"}}, "Plan", std::nullopt, "2025_01_31"},
      {{{"TITLE_PARTS", "name only"}}, "Plan", std::nullopt, "2025_01_31_090507_Plan"},
      {{{"TITLE_PARTS", "datetime"}}, "Plan", std::nullopt, "2025_01_31_090507"},
      {{{"TITLE_PARTS", "   "}}, "Plan", std::nullopt, "2025_01_31_090507_Plan"},
      {{{"TITLE_SEPARATOR", ""}}, "Plan", std::nullopt, "2025_01_31090507Plan"},
      {{{"TITLE_SEPARATOR", "   "}}, "Plan", std::nullopt, "2025_01_31 090507 Plan"},
      {{{"TITLE_PARTS", "project,title"}}, "[Notebook] - Plan", "Notebook", "Notebook_Plan"},
      {{{"TITLE_PARTS", "project,title"}}, "Plan", std::nullopt, "Plan"},
      {{{"TITLE_PARTS", "project"}}, "Plan", std::nullopt, "2025_01_31_090507_Plan"},
      {{{"TITLE_PARTS", "title"}, {"TITLE_SEPARATOR", "-"}}, "[Notebook]", "Notebook", "2025_01_31-090507-[Notebook]"},
      {{{"DATE_FORMAT", "%d.%m.%Y"}}, "Plan", std::nullopt, "31.01.2025_090507_Plan"},
      {{{"DATE_FORMAT", "%Q"}}, "Plan", std::nullopt, "2025-01-31_090507_Plan"},
      {{{"TIME_FORMAT", "%H%"}}, "Plan", std::nullopt, "2025_01_31_090507_Plan"},
      {{{"TIME_FORMAT", "%I-%M %p"}}, "Plan", std::nullopt, "2025_01_31_09-05 AM_Plan"},
      {{{"DATE_FORMAT", "  "}}, "Plan", std::nullopt, "2025_01_31_090507_Plan"},
      {Json::object(), "A＿B\u0332C", std::nullopt, "2025_01_31_090507_A_BC"},
      {Json::object(), "a/b\tc", std::nullopt, "2025_01_31_090507_a_b_c"},
      {{{"TITLE_PARTS", "title"}}, "._Plan_.", std::nullopt, "Plan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_basename(c.title, c.project, c.settings, fixed_now()), c.expected)
        << c.settings.dump() << " / " << c.title;
}

TEST_F(BaseName, PatternsFromEnvironmentWhenTheFileHasNone) {
  ScopedEnv date("DATE_FORMAT", "%Y%m%d");
  ScopedEnv parts("TITLE_PARTS", "date,title");
  EXPECT_EQ(build_basename("Plan", std::nullopt, Json::object(), fixed_now()), "20250131_Plan");
  // Each key falls back on its own: the parts come from the settings here, although the date
  // pattern still comes from the environment.
  EXPECT_EQ(build_basename("Plan", std::nullopt, {{"TITLE_PARTS", "title,date"}}, fixed_now()), "Plan_20250131");
}

// The prefix "2025_01_31_090507_" takes 18 code points, which leaves 222 for the title. Reaching
// the full length therefore also shows that the title is not first cut to the 120 that
// sanitize_title allows.
TEST_F(BaseName, CutTo240CodePoints) {
  const std::string name = build_basename(repeat("日本語", 3334), std::nullopt, Json::object(), fixed_now());
  EXPECT_EQ(utf8_length(name), BASENAME_MAX_CHARS);
  EXPECT_TRUE(is_valid_utf8(name));
  EXPECT_TRUE(starts_with(name, "2025_01_31_090507_日本語"));
}

TEST_F(BaseName, SlashesOfPatternAndSeparatorKeepTheirLook_FullWidth) {
  REQUIRE_FULL_WIDTH_MAP();
  EXPECT_EQ(build_basename("Plan", std::nullopt, {{"DATE_FORMAT", "%Y/%m/%d"}}, fixed_now()),
            "2025／01／31_090507_Plan");
  EXPECT_EQ(build_basename("Plan", std::nullopt, {{"TITLE_SEPARATOR", "ab/"}}, fixed_now()),
            "2025_01_31ab／090507ab／Plan");
}

// Runs without REQUIRE_FULL_WIDTH_MAP, since the rule must hold whichever way the store treats
// these characters: a slash left in the name would turn it into a path. Title, separator and date
// pattern each bring one in.
TEST_F(BaseName, NeverHoldsAPathSeparator) {
  for (const char* sep : {"/", "\\", ":", "ab/"})
    for (const char* date : {"%Y/%m/%d", "%Y\\%m"}) {
      const std::string name =
          build_basename("../x/y", std::nullopt, {{"TITLE_SEPARATOR", sep}, {"DATE_FORMAT", date}}, fixed_now());
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
      EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    }
}

// Tags are filtered by TAG_ENABLED, ordered by SELECTION_ORDER, put into the pattern one at a time
// and then joined. With the list a, b, c, where a and b are enabled and the order is c, b, the c
// drops out, b comes first and a follows as the one not named: "b_a". Repeated names count once,
// and a pattern without {tag} is ignored.
TEST(TagString, FromListEnabledOrderAndPattern) {
  const Json ab = Json::array({"a", "b"});
  struct Case {
    // TAG_ENABLED takes two shapes. A list names the tags that are on, so {"x"} turns off both a
    // and b; an object holds a switch for each tag, and a tag it does not mention stays on, so
    // {{"a", false}} leaves b. Null or a plain string filters nothing.
    Json settings;
    std::optional<std::string> expected;
  } cases[] = {
      {Json::object(), std::nullopt},
      {{{"TAG_LIST", Json::array()}}, std::nullopt},
      {{{"TAG_LIST", {"AI", "仕事"}}, {"TAG_PATTERN", "[{tag}]"}}, "[AI]_[仕事]"},
      {{{"TAG_LIST", "a, b\nc"}}, "a_b_c"},
      // the tags are kept apart by the title separator, whatever it is (none glues them)
      {{{"TAG_LIST", "a, b\nc"}, {"TITLE_SEPARATOR", "-"}}, "a-b-c"},
      {{{"TAG_LIST", "a, b\nc"}, {"TITLE_SEPARATOR", ""}}, "abc"},
      {{{"TAG_LIST", {" a ", "", "  "}}}, "a"},
      {{{"TAG_LIST", ab}, {"TAG_ENABLED", {"x"}}}, std::nullopt},
      {{{"TAG_LIST", ab}, {"TAG_ENABLED", {" b "}}}, "b"},
      {{{"TAG_LIST", ab}, {"TAG_ENABLED", nullptr}}, "a_b"},
      {{{"TAG_LIST", ab}, {"TAG_ENABLED", "weird"}}, "a_b"},
      {{{"TAG_LIST", ab}, {"TAG_ENABLED", {{"a", false}}}}, "b"},
      {{{"TAG_LIST", ab}, {"TAG_ENABLED", {{"a", 0}, {"b", "yes"}}}}, "b"},
      {{{"TAG_LIST", ab}, {"SELECTION_ORDER", {"b", "a"}}}, "b_a"},
      {{{"TAG_LIST", ab}, {"SELECTION_ORDER", {"b", "b"}}}, "b_a"},
      {{{"TAG_LIST", {"a", "b", "c"}}, {"TAG_ENABLED", ab}, {"SELECTION_ORDER", {"c", "b"}}}, "b_a"},
      {{{"TAG_LIST", ab}, {"SELECTION_ORDER", "b,a"}}, "a_b"},
      {{{"TAG_LIST", ab}, {"TAG_PATTERN", ""}}, "a_b"},
      {{{"TAG_LIST", ab}, {"TAG_PATTERN", "#"}}, "a_b"},
      {{{"TAG_LIST", ab}, {"TAG_PATTERN", 5}}, "a_b"},
      {{{"TAG_LIST", ab}, {"TAG_PATTERN", "{tag}{tag}"}}, "aa_bb"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_tag_string(c.settings), c.expected) << c.settings.dump();
}

TEST(TagSettingsRead, PositionAndApplyFlags) {
  const TagSettings defaults = read_tag_settings(Json::object());
  EXPECT_EQ(defaults.position, "tail");
  EXPECT_TRUE(defaults.apply_to_filename);
  EXPECT_FALSE(defaults.apply_to_body_title);
  EXPECT_EQ(defaults.tag_string, std::nullopt);

  // Position is read without regard to case, and anything unknown becomes "tail". The flags have
  // different defaults, on for the file name and off for the document title, so the same
  // unreadable kind of value gives true for one and false for the other.
  struct Case {
    Json settings;
    std::string position;
    bool filename;
    bool body;
  } cases[] = {
      {{{"TAG_POSITION", "HEAD"}}, "head", true, false},
      {{{"TAG_POSITION", "middle"}}, "tail", true, false},
      {{{"TAG_POSITION", 1}}, "tail", true, false},
      {{{"TAG_APPLY_TO_FILENAME", "no"}, {"TAG_APPLY_TO_BODY_TITLE", "yes"}}, "tail", false, true},
      // a word of no boolean form reads as the key's default (off for the document title)
      {{{"TAG_APPLY_TO_FILENAME", " OFF "}, {"TAG_APPLY_TO_BODY_TITLE", "maybe"}}, "tail", false, false},
      {{{"TAG_APPLY_TO_FILENAME", "maybe"}, {"TAG_APPLY_TO_BODY_TITLE", 2}}, "tail", true, false},
      {{{"TAG_APPLY_TO_FILENAME", false}, {"TAG_APPLY_TO_BODY_TITLE", true}}, "tail", false, true},
      {{{"TAG_APPLY_TO_FILENAME", 0}, {"TAG_APPLY_TO_BODY_TITLE", nullptr}}, "tail", false, false},
  };
  for (const auto& c : cases) {
    const TagSettings s = read_tag_settings(c.settings);
    EXPECT_EQ(s.position, c.position) << c.settings.dump();
    EXPECT_EQ(s.apply_to_filename, c.filename) << c.settings.dump();
    EXPECT_EQ(s.apply_to_body_title, c.body) << c.settings.dump();
  }
  EXPECT_EQ(read_tag_settings({{"TAG_LIST", {"a"}}}).tag_string, "a");
  // The separator travels with the tags, so that whoever attaches them later can join them with
  // the same one used between the parts of the name.
  EXPECT_EQ(read_tag_settings({{"TITLE_SEPARATOR", "-"}}).separator, "-");
}

using BodyTags = NameEnv;

// Text chosen in the dialog wins even when the setting is off; an empty choice counts as none, and
// then the switch decides whether the tags from the settings are used. With no switch set, there
// are no body tags.
TEST_F(BodyTags, DialogChoiceFirstThenSwitchedSettings) {
  const Json tags = {{"TAG_LIST", {"a"}}, {"TAG_PATTERN", "[{tag}]"}};
  auto with = [&](Json include) {
    Json s = tags;
    s["BODY_INCLUDE_TAGS"] = std::move(include);
    return s;
  };
  EXPECT_EQ(resolve_body_tags("[x]", with(false)), "[x]");
  EXPECT_EQ(resolve_body_tags(std::string(), with(true)), "[a]");
  EXPECT_EQ(resolve_body_tags(std::nullopt, with(true)), "[a]");
  EXPECT_EQ(resolve_body_tags(std::nullopt, with("Yes")), "[a]");
  EXPECT_EQ(resolve_body_tags(std::nullopt, with(false)), std::nullopt);
  EXPECT_EQ(resolve_body_tags(std::nullopt, tags), std::nullopt);
  {
    // For this key the environment overrides the stored setting, the reverse of TITLE_SEPARATOR:
    // "1" beats false here, and "False" beats true below. The inner block ends this variable
    // before the other value is set.
    ScopedEnv on("BODY_INCLUDE_TAGS", "1");
    EXPECT_EQ(resolve_body_tags(std::nullopt, with(false)), "[a]");
  }
  ScopedEnv off("BODY_INCLUDE_TAGS", "False");
  EXPECT_EQ(resolve_body_tags(std::nullopt, with(true)), std::nullopt);
}

// A clean title is produced when the title was confirmed, tags are known and at least one of the
// two targets does not take them. Otherwise it is nullopt, which differs from a title that simply
// had no tags in it: that one comes back unchanged as "Plan".
TEST(ConfirmCleanTitle, TagsTakenOffOnlyWhereTheyDoNotApply) {
  const Json tail_no_file = {{"TAG_POSITION", "tail"}, {"TAG_APPLY_TO_FILENAME", false}};
  const ConfirmCleanTitle none = compute_confirm_clean_title("Plan[AI]", "[AI]", false, tail_no_file);
  EXPECT_EQ(none.clean_title, std::nullopt);
  EXPECT_EQ(compute_confirm_clean_title("Plan[AI]", std::nullopt, true, tail_no_file).clean_title, std::nullopt);

  const ConfirmCleanTitle tail = compute_confirm_clean_title("Plan[AI]", "[AI]", true, tail_no_file);
  EXPECT_EQ(tail.clean_title, "Plan");
  EXPECT_FALSE(tail.apply_to_filename);
  EXPECT_EQ(tail.position, "tail");

  // Just the position is given, so the file name keeps its default of taking tags; the document
  // title does not, and that alone is enough to need a clean title.
  const ConfirmCleanTitle head =
      compute_confirm_clean_title("[AI]Plan", "[AI]", true, {{"TAG_POSITION", "head"}});  // body title off
  EXPECT_EQ(head.clean_title, "Plan");
  EXPECT_EQ(compute_confirm_clean_title("Plan", "[AI]", true, tail_no_file).clean_title, "Plan");
  EXPECT_EQ(compute_confirm_clean_title("Plan[AI]", "[AI]", true, {{"TAG_APPLY_TO_BODY_TITLE", true}}).clean_title,
            std::nullopt);
}

using ProjectAndBase = NameEnv;

// The flag decides the path. When false, the name is composed from its parts, with the project
// prefix stripped so that Notebook does not appear twice; when true, the text itself becomes the
// name, without date or time, after cleaning and a cut at 240. A blank project counts as none.
TEST_F(ProjectAndBase, ConfirmedTextReplacesTheComposedName) {
  const Json settings = Json::object();
  EXPECT_EQ(resolve_project_and_basename("  ", "Plan", false, settings, fixed_now()).project, std::nullopt);
  const auto composed = resolve_project_and_basename("Notebook", "[Notebook] Plan", false,
                                                     {{"TITLE_PARTS", "project,title"}}, fixed_now());
  EXPECT_EQ(composed.project, "Notebook");
  EXPECT_EQ(composed.basename, "Notebook_Plan");

  struct Case {
    std::string confirmed;
    std::string expected;
  } cases[] = {
      {"My\tPlan", "My_Plan"},
      {" ._A＿B ._", "A_B"},
      {repeat("x", 300), repeat("x", 240)},
      {"...", "2025_01_31_090507"},  // nothing left of the text: composed from date and time instead
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_project_and_basename(std::nullopt, c.confirmed, true, settings, fixed_now()).basename, c.expected)
        << c.confirmed;
  // What replaces the slash depends on the store's character map, so the check is just that none
  // is left.
  EXPECT_EQ(resolve_project_and_basename(std::nullopt, "a/b", true, settings, fixed_now()).basename.find('/'),
            std::string::npos);
}

TEST_F(ProjectAndBase, ConfirmedTextKeepsTheLookOfSlashes_FullWidth) {
  REQUIRE_FULL_WIDTH_MAP();
  EXPECT_EQ(resolve_project_and_basename(std::nullopt, "a/b:c", true, Json::object(), fixed_now()).basename, "a／b：c");
}

// The date and time that composing put in front are taken off again when the title still follows
// them, and whatever the person added stays: "[AI]_2025_01_31_090507_Plan" becomes "[AI]_Plan". If
// the title or the date was edited, the confirmed text is kept whole, because the composed part
// can no longer be told from the person's own words.
TEST_F(ProjectAndBase, DocumentTitleOfAConfirmedNameIsTheTitle) {
  const Json settings = Json::object();
  const std::string preview = build_basename("Plan", std::nullopt, settings, fixed_now());
  // Several rows are built from this text, so a change in composing stops the test here instead of
  // failing rows that are about something else.
  ASSERT_EQ(preview, "2025_01_31_090507_Plan");
  struct Case {
    std::string label, confirmed, title;
    Json settings;
    std::string expected;
  } cases[] = {
      {"accepted as offered", preview, "Plan", settings, "Plan"},
      {"tags added at the head stay", "[AI]_" + preview, "Plan", settings, "[AI]_Plan"},
      {"tags at the tail stay", preview + "_[AI]", "Plan", settings, "Plan_[AI]"},
      {"words added to the title", "2025_01_31_090507_My Plan", "Plan", settings, "My Plan"},
      {"the title part edited away", "2025_01_31_090507_Budget", "Plan", settings, "2025_01_31_090507_Budget"},
      {"the date edited: the person's date stays", "2024_Plan", "Plan", settings, "2024_Plan"},
      {"the title as the page gave it, not made file-name safe", "", "a/b: c", settings, "a/b: c"},
  };
  for (const auto& c : cases) {
    const std::string offered = build_basename(c.title, std::nullopt, c.settings, fixed_now());
    // An empty entry stands for a name accepted as offered. The last row needs this because its
    // offered name depends on the character map and cannot be written out in the table.
    const std::string confirmed = c.confirmed.empty() ? offered : c.confirmed;
    EXPECT_EQ(confirmed_document_title(confirmed, offered, c.title, std::nullopt, c.settings), c.expected) << c.label;
  }
  // Here the date comes after the title, so the composed part has to be removed from the end
  // instead of the start.
  const Json title_first = {{"TITLE_PARTS", "title,date"}};
  EXPECT_EQ(confirmed_document_title("Plan_2025_01_31", build_basename("Plan", std::nullopt, title_first, fixed_now()),
                                     "Plan", std::nullopt, title_first),
            "Plan");
}

TEST(ConfirmCleanTitle, TheSeparatorBesideTheTagsGoesWithThem) {
  const Json tail_no_file = {{"TAG_POSITION", "tail"}, {"TAG_APPLY_TO_FILENAME", false}};
  EXPECT_EQ(compute_confirm_clean_title("Plan_[AI]", "[AI]", true, tail_no_file).clean_title, "Plan");
  EXPECT_EQ(compute_confirm_clean_title("[AI]_Plan", "[AI]", true, {{"TAG_POSITION", "head"}}).clean_title, "Plan");
  Json dash = tail_no_file;
  dash["TITLE_SEPARATOR"] = "-";
  EXPECT_EQ(compute_confirm_clean_title("Plan-[AI]", "[AI]", true, dash).clean_title, "Plan");
  // Runs the two steps together: the clean title computed from the settings is what lets the base
  // name lose both the tags and the hyphen before them.
  const NamingResult r = apply_tags_to_basename("Plan-[AI]", "Plan-[AI]", {}, true, "[AI]",
                                                compute_confirm_clean_title("Plan-[AI]", "[AI]", true, dash));
  EXPECT_EQ(r.basename, "Plan");
}

TEST(ApplyTags, PendingTagsAtHeadOrTail) {
  struct Case {
    std::string base;
    // The values are, in order, the tag text, the position, whether it goes on the file name,
    // whether it goes on the document title, and the separator. Rows that omit the last one are
    // joined with an underscore.
    TagSettings pending;
    std::string expected_base;
    std::string expected_title;
  } cases[] = {
      {"2025_Plan", {"[AI]", "head", true, false}, "[AI]_2025_Plan", "Plan"},
      {"2025_Plan", {"[AI]", "tail", true, true}, "2025_Plan_[AI]", "Plan_[AI]"},
      {"2025_Plan", {"[AI]", "head", false, true}, "2025_Plan", "[AI]_Plan"},
      {"2025-Plan", {"work-研究", "head", true, false, "-"}, "work-研究-2025-Plan", "Plan"},
      {"2025Plan", {"work研究", "head", true, false, ""}, "work研究2025Plan", "Plan"},
      {"", {"[AI]", "head", true, false}, "[AI]", "Plan"},
      {"2025_Plan", {std::nullopt, "head", true, true}, "2025_Plan", "Plan"},
      {"2025_Plan", {"", "head", true, true}, "2025_Plan", "Plan"},
  };
  for (const auto& c : cases) {
    // No title was confirmed and no body tags are passed, so the pending tags are the sole
    // influence. Base name and document title are tagged separately, each by its own flag, and an
    // empty base gets the tags without a separator.
    const NamingResult r = apply_tags_to_basename(c.base, "Plan", c.pending, false, std::nullopt, {});
    EXPECT_EQ(r.basename, c.expected_base);
    EXPECT_EQ(r.document_title, c.expected_title);
  }
}

// Tag text may hold characters that are not allowed in a file name, so the finished base is
// checked after the tags are attached.
TEST(ApplyTags, HandEditedTagsNeverPutASeparatorIntoTheName) {
  const NamingResult r = apply_tags_to_basename("Plan", "Plan", {"../../x|", "head", true, true}, false, {}, {});
  EXPECT_EQ(r.basename.find('/'), std::string::npos);
  EXPECT_EQ(r.basename.find('|'), std::string::npos);
  EXPECT_EQ(r.document_title, "../../x|_Plan") << "the document title shows the tags as written";
}

TEST(ApplyTags, ConfirmedTitleLosesTheBodyTagsWhereTheyDoNotApply) {
  // The two flags are for the file name and the document title, in that order; with both off, the
  // tags leave both. The space and underscore before them go too, so "Plan_ [AI]" ends as "Plan".
  ConfirmCleanTitle confirm{"Plan", false, false, "tail"};
  NamingResult r = apply_tags_to_basename("Plan_ [AI]", "Plan_ [AI]", {}, true, "[AI]", confirm);
  EXPECT_EQ(r.basename, "Plan");
  EXPECT_EQ(r.document_title, "Plan");

  r = apply_tags_to_basename("[AI]", "[AI]", {}, true, "[AI]", {"", false, false, "tail"});
  EXPECT_EQ(r.basename, "[AI]") << "a base that would be empty keeps the tags";

  // With the file name flag on, the clean title replaces just the document title and the base
  // keeps its tags.
  r = apply_tags_to_basename("Plan[AI]", "Plan[AI]", {}, true, "[AI]", {"Plan", true, false, "tail"});
  EXPECT_EQ(r.basename, "Plan[AI]");
  EXPECT_EQ(r.document_title, "Plan");

  r = apply_tags_to_basename("Plan[AI]", "Plan[AI]", {}, false, "[AI]", confirm);
  EXPECT_EQ(r.basename, "Plan[AI]") << "only a title confirmed in full is shortened";
}

}  // namespace
}  // namespace quillet
