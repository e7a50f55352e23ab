/*
 * Checks how a save chooses its formats, folders, file names and line endings. Settings and
 * environment variables go in as input, and the tests compare the resulting format list, flag
 * value or path. The fixture clears the shared variables first, so a test sees only what it sets
 * itself. Folder names are tested twice: alone, as cleaned text, and then as parts of a whole
 * output path. The last test covers the single folder reported for several saved files.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/save/output_dispatch.h"
#include "core/save/save_orchestration.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using V = std::vector<std::string>;

class OutputEnv : public ::testing::Test {
 protected:
  testing::ScopedDataHome data_home_;  // the interface language is read from a settings file of our own
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  void SetUp() override {
    // Variables set on the machine running the tests would otherwise decide the result. The guards
    // live in a member so that they last for the whole test body, not just for this loop.
    for (const char* key : {"OUTPUT_FORMATS", "OUTPUT_FORMAT", "USE_TEMPORARY_CHAT_SUBFOLDER",
                            "USE_GROUP_CHAT_SUBFOLDER", "USE_CODE_CHAT_SUBFOLDER", "USE_PROJECT_SUBFOLDER"})
      env_.push_back(std::make_unique<ScopedEnv>(key, std::nullopt));
  }
};

using OutputSet = OutputEnv;

TEST_F(OutputSet, SettingsListInWritingOrder) {
  struct Case {
    Json settings;
    // The result follows a fixed order, not that of the setting: pdf, md becomes md, pdf. Names
    // are trimmed, lower-cased and listed once. Unknown names and non-text entries drop out, and
    // html stands in when nothing is left.
    V expected;
  } cases[] = {
      {{{"OUTPUT_FORMAT", {"pdf", "md"}}}, {"md", "pdf"}},
      {{{"OUTPUT_FORMAT", {" PDF ", "docx", 3, "html", "html"}}}, {"html", "pdf"}},
      {{{"OUTPUT_FORMAT", "PDF, html"}}, {"html", "pdf"}},
      {{{"OUTPUT_FORMAT", Json::array()}}, {"html"}},
      {{{"OUTPUT_FORMAT", "docx"}}, {"html"}},
      {{{"OUTPUT_FORMAT", "  "}}, {"html"}},
      {{{"OUTPUT_FORMAT", 5}}, {"html"}},
      {Json::object(), {"html"}},
  };
  for (const auto& c : cases) EXPECT_EQ(current_output_set(c.settings), c.expected) << c.settings.dump();
}

TEST_F(OutputSet, EnvironmentFirstWhenItNamesAFormat) {
  const Json settings = {{"OUTPUT_FORMAT", {"md"}}};
  {
    // One known name is enough for the variable to win over the settings; the unknown docx is
    // dropped.
    ScopedEnv formats("OUTPUT_FORMATS", "TXT, docx");
    EXPECT_EQ(current_output_set(settings), V{"txt"});
  }
  {
    ScopedEnv formats("OUTPUT_FORMATS", "docx");
    EXPECT_EQ(current_output_set(settings), V{"md"});
    // OUTPUT_FORMATS still holds only docx here, so it names no format and the search moves on to
    // OUTPUT_FORMAT.
    ScopedEnv format("OUTPUT_FORMAT", "pdf,html");
    EXPECT_EQ(current_output_set(settings), (V{"html", "pdf"})) << "the next variable is tried";
  }
  {
    // Cut at the comma, this text gives pieces with brackets and quotes still attached, and
    // neither is a format name.
    ScopedEnv mirrored_list("OUTPUT_FORMAT", "['html', 'pdf']");
    EXPECT_EQ(current_output_set(settings), V{"md"}) << "a list in another text form is passed over";
  }
}

using Flags = OutputEnv;

TEST_F(Flags, SettingsValueThenEnvironmentThenDefault) {
  struct Case {
    Json value;
    std::optional<std::string> env;
    bool fallback;
    bool expected;
  } cases[] = {
      {true, "0", false, true},
      {false, "1", true, false},
      {" YES ", std::nullopt, false, true},
      {"nope", "1", true, false},
      {1, std::nullopt, false, true},
      {0, "1", true, false},
      // a stored value of no boolean form reads as the key's default (off), never as the environment
      {5, "on", false, false},
      {5, std::nullopt, true, false},
      {nullptr, "true", false, true},
      {nullptr, std::nullopt, true, true},
      {Json::array(), "off", true, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("USE_PROJECT_SUBFOLDER", c.env);
    Json settings = Json::object();
    // A null in the table means that the key is absent from the settings, not that null is stored
    // under it.
    if (!c.value.is_null()) settings["USE_PROJECT_SUBFOLDER"] = c.value;
    EXPECT_EQ(settings_or_env_truthy(settings, "USE_PROJECT_SUBFOLDER", c.fallback), c.expected)
        << c.value.dump() << " env " << c.env.value_or("-");
  }
}

TEST(FolderNames, KindSubfolderCleanedWithFallback) {
  EXPECT_EQ(kind_subfolder_name("  Temporary Chat ", "x"), "Temporary Chat");
  // The colon becomes an underscore, and the dot and spaces at the ends are trimmed. A name with
  // nothing left, such as two dots, gives way to the fallback.
  EXPECT_EQ(kind_subfolder_name(" Temp: Chat. ", "x"), "Temp_ Chat");
  EXPECT_EQ(kind_subfolder_name("..", "一時チャット"), "一時チャット");
  // Dots may stay in the middle: with both slashes replaced, the text is a single folder name and
  // cannot climb.
  EXPECT_EQ(kind_subfolder_name("a/../b", "x"), "a_.._b");
}

TEST(FolderNames, ProjectSubfolderNeverAPath) {
  struct Case {
    const char* project;
    std::optional<std::string> expected;
  } cases[] = {
      {"../x", "x"},
      {"..", std::nullopt},
      {"....", std::nullopt},
      {"  _ . _ ", std::nullopt},
      {"a\\b", "a_b"},
      {"x/..", "x"},
      {"/etc/passwd", "etc_passwd"},
      {"Notebook", "Notebook"},
      {"\u3000ノート\u3000", "ノート"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_subfolder_name(c.project), c.expected) << c.project;
  // The cut at 120 characters falls right after the dot. The dot is then trimmed as well, which
  // leaves the 119 letters.
  const std::string long_name(119, 'a');
  EXPECT_EQ(project_subfolder_name(long_name + ". tail"), long_name) << "no trailing dot after the cut";
  EXPECT_EQ(utf8_length(*project_subfolder_name(std::string(300, 'p'))), 120u);
}

TEST(FolderNames, EveryNameFromOutsideTextFitsAFolderNameInBytes) {
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string name, text;
  };
  // The first four stay within 120 code points, so only the byte limit can shorten them: 86
  // characters of 3 bytes make 258 bytes, 64 emoji of 4 bytes make 256, and 40 joined groups of 11
  // bytes make 440.
  const std::vector<Case> cases = {
      {"86 Japanese characters", repeat("語", 86)},
      {"120 Japanese characters", repeat("語", 120)},
      {"64 emoji", repeat("\U0001F600", 64)},
      {"emoji with a joiner", repeat("\U0001F469\u200D\U0001F4BB", 40)},
      {"ASCII over the character cap", std::string(300, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {*project_subfolder_name(c.text), kind_subfolder_name(c.text, "x")}) {
      EXPECT_LE(folder.size(), 255u);
      EXPECT_TRUE(is_valid_utf8(folder));
      EXPECT_TRUE(starts_with(c.text, folder));  // cut at a code-point boundary, nothing else changed
    }
  }
  // A real folder of that name can be made.
  testing::TempDir dir;
  // With an error code, a refused name is reported by the check below instead of ending the test
  // with an exception.
  std::error_code ec;
  fs::create_directories(dir.path() / utf8_to_path(*project_subfolder_name(repeat("語", 120))), ec);
  EXPECT_FALSE(ec) << ec.message();
}

using FolderFor = OutputEnv;

TEST_F(FolderFor, FormatFoldersKindAndProjectSubfolders) {
  const fs::path root = "/save/root";
  const fs::path home = platform::home_dir();
  // Expected names come from the same lookup and fallback as the code under test, so the rows hold
  // whichever language is active.
  const std::string tmp = kind_subfolder_name(t("title.temporary_chat", std::string("一時チャット")), "一時チャット");
  const std::string group =
      kind_subfolder_name(t("title.group_chat", std::string("グループチャット")), "グループチャット");
  const std::string code = kind_subfolder_name(t("title.code_chat", std::string("コード")), "コード");
  // The flags use different true forms on purpose: boolean, text and number.
  const Json all_kinds = {{"USE_TEMPORARY_CHAT_SUBFOLDER", true},
                          {"USE_GROUP_CHAT_SUBFOLDER", "on"},
                          {"USE_CODE_CHAT_SUBFOLDER", 1},
                          {"USE_PROJECT_SUBFOLDER", true}};
  struct Case {
    std::string fmt;
    Json settings;
    bool temp, group, code;
    std::optional<std::string> project;
    fs::path expected;
  } cases[] = {
      {"html", Json::object(), false, false, false, std::nullopt, root / "html"},
      {"pdf", Json::object(), true, true, true, "P", root / "pdf"},
      {"html", {{"USE_HTML_SUBFOLDER", false}}, false, false, false, std::nullopt, root},
      {"html", {{"USE_HTML_SUBFOLDER", "0"}}, false, false, false, std::nullopt, root},
      {"html", {{"USE_HTML_SUBFOLDER", "off"}}, false, false, false, std::nullopt, root},
      {"html", {{"USE_HTML_SUBFOLDER", "maybe"}}, false, false, false, std::nullopt, root / "html"},
      {"html",
       {{"HTML_SAVE_DIRECTORY", " /own "}, {"USE_HTML_SUBFOLDER", false}},
       false,
       false,
       false,
       std::nullopt,
       "/own"},
      {"md", {{"HTML_SAVE_DIRECTORY", "/own"}}, false, false, false, std::nullopt, root / "md"},
      {"txt", {{"TXT_SAVE_DIRECTORY", "~/logs"}}, false, false, false, std::nullopt, home / "logs" / "txt"},
      {"pdf", {{"USE_TEMPORARY_CHAT_SUBFOLDER", true}}, true, false, false, std::nullopt, root / "pdf" / tmp},
      {"md", all_kinds, true, true, true, "../x", root / "md" / tmp / group / code / "x"},
      {"md", all_kinds, false, false, true, "....", root / "md" / code},
      {"md", {{"USE_PROJECT_SUBFOLDER", "yes"}}, false, false, false, "a/b", root / "md" / "a_b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(output_dir_for(c.fmt, root, c.temp, c.project, c.group, c.code, c.settings), c.expected)
        << c.fmt << " " << c.settings.dump();
}

TEST_F(FolderFor, KindFlagsTakeTheEnvironmentOnlyWhenTheSettingsHoldNothing) {
  const fs::path root = "/r";
  ScopedEnv code("USE_CODE_CHAT_SUBFOLDER", "1");
  ScopedEnv temp("USE_TEMPORARY_CHAT_SUBFOLDER", "1");
  const fs::path with_env = output_dir_for("md", root, true, std::nullopt, false, true, Json::object());
  // Path parts are counted because the names depend on the language: the format, temporary and
  // code folders make three more than the root.
  EXPECT_EQ(std::distance(with_env.begin(), with_env.end()), std::distance(root.begin(), root.end()) + 3);
  // Both variables are still set to 1, yet a stored false and an unreadable "maybe" each keep
  // their folder off.
  EXPECT_EQ(output_dir_for("md", root, true, std::nullopt, false, true,
                           {{"USE_TEMPORARY_CHAT_SUBFOLDER", false}, {"USE_CODE_CHAT_SUBFOLDER", "maybe"}}),
            root / "md");
}

TEST_F(FolderFor, KindSubfolderFollowsTheInterfaceLanguage) {
  register_translations(
      {{"en", {{"title.temporary_chat", "Temporary Chat"}}}, {"ja", {{"title.temporary_chat", "一時チャット"}}}});
  set_lang_override("en");
  // Shows whether the lookup really returns the registered text and not just the Japanese
  // fallback.
  const bool i18n_live = t("title.temporary_chat", std::string("一時チャット")) == "Temporary Chat";
  const fs::path dir =
      output_dir_for("pdf", "/r", true, std::nullopt, false, false, {{"USE_TEMPORARY_CHAT_SUBFOLDER", true}});
  // The path is already computed, so the language can be reset before the skip, which returns from
  // the test at once.
  set_lang_override(std::nullopt);
  if (!i18n_live) GTEST_SKIP() << "needs the localisation tables";
  EXPECT_EQ(dir, fs::path("/r") / "pdf" / "Temporary Chat");
}

TEST(OutputText, CrLfWithoutByteOrderMark) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb"},
      {"\xEF\xBB\xBFx\n", "x\r\n"},
      {"", ""},
      {"\n\n", "\r\n\r\n"},
      {"日本\n語", "日本\r\n語"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"x\r", "x\r\n"},
      {"\n\r", "\r\n\r\n"},
      {"no end", "no end"},
      {"a\nb\nc\rd\r\n", "a\r\nb\r\nc\r\nd\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_output_text(c.in), c.out);
}

TEST(NumberedNames, SuffixAndFileSystemLimit) {
  // Number 0 means the plain name without a suffix.
  EXPECT_EQ(numbered_file_name("Plan", 0, "html"), "Plan.html");
  EXPECT_EQ(numbered_file_name("Plan", 2, "html"), "Plan (2).html");
  EXPECT_EQ(numbered_file_name("Plan", 1000, "md"), "Plan (1000).md");

  std::string long_base;
  // 240 characters of 3 bytes make 720 bytes, far above the limit of 255.
  for (int i = 0; i < 240; ++i) long_base += "語";
  for (unsigned long n : {0ul, 12ul, 123456ul}) {
    const std::string name = numbered_file_name(long_base, n, "html");
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_LE(name.size(), 255u);
    // The base gives way, not the ending: " (123456).html" takes 14 bytes, which leaves at most
    // 241 for the base, or 80 whole characters.
    EXPECT_TRUE(ends_with(name, n ? " (" + std::to_string(n) + ").html" : std::string(".html")));
  }
  // 240 letters and the extension make 245 bytes, so nothing is cut.
  EXPECT_EQ(numbered_file_name(std::string(240, 'a'), 0, "html"), std::string(240, 'a') + ".html");
}

}  // namespace
}  // namespace quillet

namespace {

// The save-complete notice names one folder for all formats of a save.
TEST(SavedFilesFolder, NearestFolderHoldingEveryFile) {
  // Paths are compared by whole folder names, not by characters: Log1 and Log2 share only /d. A
  // single file gives the folder it lies in, files with nothing else in common give the root, and
  // an empty list gives an empty path.
  const struct {
    const char* name;
    std::vector<std::filesystem::path> files;
    std::filesystem::path expected;
  } cases[] = {
      {"no files", {}, ""},
      {"one file", {"/d/Log/html/a.html"}, "/d/Log/html"},
      {"formats in sub-folders", {"/d/Log/md/a.md", "/d/Log/html/a.html", "/d/Log/pdf/一時チャット/a.pdf"}, "/d/Log"},
      {"a format with a folder of its own elsewhere", {"/d/Log/md/a.md", "/e/html/a.html"}, "/"},
      {"same folder", {"/d/Log/a.md", "/d/Log/a.html"}, "/d/Log"},
      {"sibling names sharing a prefix", {"/d/Log1/a.md", "/d/Log2/a.md"}, "/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(quillet::common_folder_of(c.files), c.expected) << c.name;
}

}  // namespace
