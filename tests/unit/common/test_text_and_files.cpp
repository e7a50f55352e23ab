/*
 * Tests the small text helpers and the file functions that reading and writing settings and
 * exports would lean on. The text part covers yes-words, UTF-8 checks and the characters barred
 * from file names. The file part works on real files in a temporary folder for each test and looks
 * at what is left on disk, after failures as well as successes, since a return value alone would
 * not show a lost old file or a leftover partial one.
 */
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

// The whole trimmed word must match, so "y" and "truee" are false although they come close.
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
  // Lengths are in code points and not bytes: these four characters take 3 + 3 + 3 + 4 = 13 bytes.
  EXPECT_EQ(utf8_length("日本語🎉"), 4u);
  EXPECT_EQ(utf8_truncate("日本語🎉", 2), "日本");
  EXPECT_EQ(utf8_truncate("ab", 5), "ab");
  // The byte FF can never occur in UTF-8, so it becomes the replacement character U+FFFD, whose
  // three bytes are EF BF BD.
  EXPECT_EQ(u32_to_utf8(utf8_to_u32("a\xFFz")), "a\xEF\xBF\xBDz");
}

TEST(InvalidChars, CoversPrintablesAndControls) {
  for (char32_t c : std::u32string(U"\\/:*?\"<>|")) EXPECT_TRUE(is_invalid_filename_char(c));
  EXPECT_TRUE(is_invalid_filename_char(0x00));
  EXPECT_TRUE(is_invalid_filename_char(0x1F));
  EXPECT_TRUE(is_invalid_filename_char(0x7F));
  EXPECT_FALSE(is_invalid_filename_char(U'a'));
  // The full-width slash looks like a separator but is a different character and stays allowed.
  EXPECT_FALSE(is_invalid_filename_char(U'／'));
}

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemp) {
  testing::TempDir dir;
  const auto target = dir.path() / "doc.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  // The target already exists from the first write, so the mode checked below shows that 0600
  // holds after a replacement too.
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
  // Without a name of its own the temporary file is called after the target with .tmp added, and
  // the error must name it.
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
  // A missing parent folder is reported as failed and not as exists, so a caller can tell a taken
  // name from a real error.
  EXPECT_EQ(create_file_exclusive(dir.path() / "missing" / "x.txt", "x", &error), ExclusiveResult::failed);
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST(InvalidChars, DirectionControlsAreTold) {
  for (char32_t c : std::u32string(U"\u061C\u200E\u200F\u202A\u202E\u2066\u2069"))
    EXPECT_TRUE(is_bidi_control(c)) << static_cast<unsigned>(c);
  // U+2029, U+2065 and U+206A lie directly beside the tested ranges and catch a bound that is off
  // by one.
  for (char32_t c : std::u32string(U"\u2029\u2065\u206Aaあ"))
    EXPECT_FALSE(is_bidi_control(c)) << static_cast<unsigned>(c);
}

TEST(ExclusiveCreate, AStreamCutShortLeavesNoFile) {
  testing::TempDir dir;
  const auto target = dir.path() / "streamed.bin";
  // The chunk is written before the producer returns false, so a partial file has to be removed
  // again.
  const auto produce_then_fail = [](const ChunkWriter& write) { return write("first part") && false; };
  EXPECT_EQ(create_file_exclusive_streamed(target, produce_then_fail), ExclusiveResult::failed);
  EXPECT_FALSE(std::filesystem::exists(target));
  const auto two_chunks = [](const ChunkWriter& write) { return write("ab") && write("cd"); };
  EXPECT_EQ(create_file_exclusive_streamed(target, two_chunks), ExclusiveResult::created);
  EXPECT_EQ(testing::slurp(target), "abcd");
}

TEST(RegularFileRead, OnlySmallRegularFilesAreRead) {
  testing::TempDir dir;
  const auto file = dir.path() / "settings.json";
  testing::write_text(file, "{}");
  // The cap includes its own value: two bytes pass with a cap of 2 and fail with 1.
  EXPECT_EQ(read_regular_file(file, 2), "{}");
  EXPECT_FALSE(read_regular_file(file, 1));  // over the cap

  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_regular_file(fifo, 1024));  // answered at once: no writer is waited for

  // The name is an ordinary one and the link leads to a device without end, so the type of the
  // link's target has to decide.
  const auto endless = dir.path() / "zero.json";
  std::filesystem::create_symlink("/dev/zero", endless);
  EXPECT_FALSE(read_regular_file(endless, 1024));
  EXPECT_FALSE(read_regular_file(dir.path(), 1024));
  EXPECT_FALSE(read_regular_file(dir.path() / "missing.json", 1024));
}

}  // namespace
}  // namespace quillet
