#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/env.h"
#include "common/file_io.h"
#include "common/text.h"
#include "core/registry/invalid_chars.h"
#include "support/test_support.h"

namespace quillet {
namespace {

TEST(Truthy, AcceptsTheFourWordsTrimmedAnyCase) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{"on", true}, {" TRUE ", true}, {"1", true},  {"Yes", true},    {"", false},
               {"0", false}, {"off", false},   {"y", false}, {"truee", false}, {"\t1\n", true}};
  for (const auto& c : cases) EXPECT_EQ(text_truthy(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Utf8, ValidatesAndCountsCodePoints) {
  EXPECT_TRUE(is_valid_utf8("日本語 abc 🎉"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong slash
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xE3\x81"));   // cut sequence
  EXPECT_EQ(utf8_length("日本語🎉"), 4u);
  EXPECT_EQ(utf8_truncate("日本語🎉", 2), "日本");
  EXPECT_EQ(utf8_truncate("ab", 5), "ab");
  EXPECT_EQ(u32_to_utf8(utf8_to_u32("a\xFFz")), "a\xEF\xBF\xBDz");
}

TEST(InvalidChars, CoversPrintablesAndControls) {
  for (char32_t c : std::u32string(U"\\/:*?\"<>|")) EXPECT_TRUE(is_invalid_filename_char(c));
  EXPECT_TRUE(is_invalid_filename_char(0x00));
  EXPECT_TRUE(is_invalid_filename_char(0x1F));
  EXPECT_TRUE(is_invalid_filename_char(0x7F));
  EXPECT_FALSE(is_invalid_filename_char(U'a'));
  EXPECT_FALSE(is_invalid_filename_char(U'／'));
}

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemp) {
  testing::TempDir dir;
  const auto target = dir.path() / "doc.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second", nullptr, "doc.tmp", 0600));
  EXPECT_EQ(testing::slurp(target), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "doc.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureKeepsOldFileAndSaysWhy) {
  testing::TempDir dir;
  const auto target = dir.path() / "doc.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  // A folder where the temporary file must go makes the write fail even for root.
  std::filesystem::create_directory(dir.path() / "doc.json.tmp");
  std::string error;
  EXPECT_FALSE(write_file_atomic(target, "new", &error));
  EXPECT_NE(error.find("doc.json.tmp"), std::string::npos) << error;
  EXPECT_EQ(testing::slurp(target), "old");
}

TEST(ExclusiveCreate, NeverReplacesAnExistingFile) {
  testing::TempDir dir;
  const auto target = dir.path() / "out.txt";
  EXPECT_EQ(create_file_exclusive(target, "one"), ExclusiveResult::created);
  EXPECT_EQ(create_file_exclusive(target, "two"), ExclusiveResult::exists);
  EXPECT_EQ(testing::slurp(target), "one");
  std::string error;
  EXPECT_EQ(create_file_exclusive(dir.path() / "missing" / "x.txt", "x", &error), ExclusiveResult::failed);
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace quillet
