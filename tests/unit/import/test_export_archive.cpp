/*
 * Builds ZIP archives in a temporary folder, opens them with ExportZip and checks the names, kind
 * and contents that come out, and the files written from them. Some archives are damaged on
 * purpose or opened with lowered limits. Such an archive may be refused on opening or only when a
 * member is read; either way an ExportError carries the code the test compares. The remaining
 * checks need no archive and call the helpers for kinds, asset ids, attachment names and plain
 * text directly.
 */
#include <gtest/gtest.h>

#include "core/import/export_archive.h"
#include "core/import/html_text.h"
#include "support/export_fixtures.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_zip;
using testing::ZipMember;

// Keeps the order of entries(), so comparing the result checks the order as well as the names.
std::vector<std::string> names_of(const ExportZip& zip) {
  std::vector<std::string> out;
  for (const ExportEntry& e : zip.entries()) out.push_back(e.name);
  return out;
}

TEST(ExportArchive, JapaneseNamesWithoutUtf8FlagReadAsCodePage932AndDirectoriesAreNotListed) {
  TempDir dir;
  const fs::path path = dir.path() / "takeout.zip";
  // Members marked true have their names in code page 932 without the UTF-8 flag, the one marked
  // false does not, so both ways of storing a name meet in one archive.
  write_zip(path, {{"Takeout/マイ アクティビティ/", "", true},
                   {"Takeout/マイ アクティビティ/Gemini アプリ/マイアクティビティ.html", "<html></html>", true},
                   {"Takeout/ユニコード.txt", "x", false}});
  ExportZip zip(path);
  EXPECT_EQ(names_of(zip),
            (std::vector<std::string>{"Takeout/マイ アクティビティ/Gemini アプリ/マイアクティビティ.html",
                                      "Takeout/ユニコード.txt"}));
  EXPECT_EQ(zip.entries()[0].basename(), "マイアクティビティ.html");
  EXPECT_EQ(zip.kind(), ExportKind::takeout);
  // Reading goes by the stored name, whatever the display name became.
  EXPECT_EQ(zip.read(zip.entries()[0].raw_name), "<html></html>");
}

TEST(ExportArchive, KindDetection) {
  struct Case {
    std::vector<std::string> names;
    ExportKind kind;
  };
  // "users.json" points to claude only beside a plain "conversations.json"; with the numbered
  // "conversations-000.json" the kind is chatgpt. A takeout is known by its top folder or, without
  // that, by the name of its activity page.
  const Case cases[] = {
      {{"users.json", "conversations.json"}, ExportKind::claude},
      {{"conversations.json"}, ExportKind::chatgpt},
      {{"users.json", "conversations-000.json"}, ExportKind::chatgpt},
      {{"Takeout/x/y.json"}, ExportKind::takeout},
      {{"x/マイアクティビティ.html"}, ExportKind::takeout},
      {{"readme.txt", "photo.png"}, ExportKind::unknown},
  };
  for (const Case& c : cases) {
    std::vector<ExportEntry> entries;
    // The kind is decided from names alone, so made-up entries do; stored and display name are the
    // same here.
    for (const std::string& n : c.names) entries.push_back(ExportEntry{0, n, n, 1});
    EXPECT_EQ(detect_kind(entries), c.kind) << c.names.front();
  }
}

TEST(ExportArchive, AssetIdsOfBothReferenceFormsMeet) {
  // The scheme and the extension are dropped and the hyphen becomes an underscore, so a reference
  // and a member name written differently end up as one key.
  for (const char* ref : {"file-ABC.dat", "file_ABC", "sediment://file_ABC", "file-service://file-ABC"})
    EXPECT_EQ(normalize_asset_id(ref), "file_ABC") << ref;
}

TEST(ExportArchive, BadArchivesEndWithAClearCode) {
  TempDir dir;
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    ExportLimits limits;
    bool fails_on_open;
    std::string code;
  };
  // Each of these lowers a single limit and leaves the others at their defaults, so a case trips
  // the limit it is about.
  ExportLimits small;
  small.max_member_bytes = 64 * 1024;
  ExportLimits small_total;
  small_total.max_total_bytes = 100 * 1024;
  ExportLimits few;
  few.max_members = 2;
  ExportLimits short_names;
  short_names.max_name_bytes = 8;
  const std::vector<Case> cases = {
      {"not a zip",
       [](const fs::path& p) { testing::write_text(p, "this is plain text, not an archive"); },
       {},
       true,
       "not_a_zip"},
      {"empty file", [](const fs::path& p) { testing::write_text(p, ""); }, {}, true, "not_a_zip"},
      {"zip bomb",
       [](const fs::path& p) {
         // Zeros compress very well, so the archive stays small while its member unpacks to
         // 4194304 bytes, far over the 65536 allowed.
         write_zip(p, {{"bomb.txt", std::string(4 << 20, '\0')}});
       },
       small, false, "member_too_large"},
      {"many members adding up",
       [](const fs::path& p) {
         // Each member has 61440 bytes and fits under the total of 102400; together they make
         // 122880 and do not.
         write_zip(p, {{"a.txt", std::string(60 << 10, 'a')}, {"b.txt", std::string(60 << 10, 'b')}});
       },
       small_total, false, "archive_too_large"},
      {"declared size smaller than the data",
       [](const fs::path& p) {
         write_zip(p, {{"lie.txt", std::string(100000, 'x')}});
         // The header now promises 10 bytes where 100000 follow, so the reader has to compare what
         // it unpacks with what was declared.
         testing::patch_declared_size(p, "lie.txt", 10);
       },
       {},
       false,
       "member_size_mismatch"},
      {"declared 4 GB",
       [](const fs::path& p) {
         write_zip(p, {{"huge.bin", "small"}});
         // Only 5 bytes are stored, yet the declared 4294967280 alone are enough for refusal under
         // the default limits.
         testing::patch_declared_size(p, "huge.bin", 0xFFFFFFF0u);
       },
       {},
       false,
       "member_too_large"},
      {"members sharing their data",
       [](const fs::path& p) { testing::write_overlapping_zip(p, std::string(1000, 'o'), 20); },
       {},
       true,
       "archive_inconsistent"},
      {"too many members",
       [](const fs::path& p) {
         write_zip(p, {{"1", "a"}, {"2", "b"}, {"3", "c"}});
       },
       few, true, "too_many_members"},
      {"name too long",
       [](const fs::path& p) {
         // The name has 20 bytes against a limit of 8.
         write_zip(p, {{"a-very-long-name.txt", "a"}});
       },
       short_names, true, "member_name_too_long"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path path = dir.path() / ("bad" + std::to_string(n++) + ".zip");
    c.make(path);
    // Stays empty when nothing is thrown, so an archive that is accepted fails the comparison at
    // the end.
    std::string code;
    try {
      ExportZip zip(path, c.limits);
      EXPECT_FALSE(c.fails_on_open) << c.label << ": opened";
      // All members are read through the same ExportZip, which is how several of them can add up
      // to more than max_total_bytes.
      for (const ExportEntry& e : zip.entries()) zip.read(e);
    } catch (const ExportError& e) {
      code = e.code();
    }
    EXPECT_EQ(code, c.code) << c.label;
  }
}

TEST(ExportArchive, MissingArchiveIsNotFound) {
  TempDir dir;
  try {
    ExportZip zip(dir.path() / "nothing.zip");
    // The code is compared only in the handler, so without this line a constructor that did not
    // throw would pass unnoticed.
    FAIL() << "opened a missing archive";
  } catch (const ExportError& e) {
    EXPECT_EQ(e.code(), "zip_not_found");
  }
}

TEST(ExportArchive, AttachmentNamesStayInsideTheFolderAndNeverReplaceAFile) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Leading parent steps and separators vanish, later ones become underscores: "../../etc/passwd"
  // gives "etc_passwd". Windows device names get an underscore in front, with or without an
  // extension. A name of which nothing remains becomes "file".
  const Case cases[] = {
      {"../../etc/passwd", "etc_passwd"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"/abs/path.txt", "abs_path.txt"},
      {"C:\\Windows\\x.dll", "C__Windows_x.dll"},
      {"CON.txt", "_CON.txt"},
      {"nul", "_nul"},
      {"..", "file"},
      {"報告書.pdf", "報告書.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_attachment_name(c.name), c.expected) << c.name;
  // The length of 7 is given because a string built from the literal alone would stop at the zero
  // byte after "a".
  EXPECT_EQ(safe_attachment_name(std::string("a\0b.txt", 7)), "a_b.txt");

  TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  write_zip(archive, {{"x/data.bin", "new bytes"}});
  ExportZip zip(archive);
  const fs::path folder = dir.path() / "out";
  EXPECT_EQ(write_member_file(zip, zip.entries()[0], folder, "../../escape.bin"), MemberWrite::written);
  EXPECT_TRUE(fs::exists(folder / "escape.bin"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape.bin"));
  testing::write_text(folder / "kept.bin", "old bytes");
  fs::path written;
  // "kept.bin" holds other bytes, so the member goes to the next free name, and the last argument
  // reports which one that was.
  EXPECT_EQ(write_member_file(zip, zip.entries()[0], folder, "kept.bin", &written), MemberWrite::written);
  EXPECT_EQ(testing::slurp(folder / "kept.bin"), "old bytes");  // another file of that name stays
  EXPECT_EQ(written, folder / "kept (2).bin");
  EXPECT_EQ(testing::slurp(written), "new bytes");
  // The same member again: "kept (2).bin" already has these bytes, so nothing is written, and the
  // path of the existing copy is still reported.
  EXPECT_EQ(write_member_file(zip, zip.entries()[0], folder, "kept.bin", &written), MemberWrite::existed);
  EXPECT_EQ(written, folder / "kept (2).bin");
}

// Titles and prompts of an export page as plain text: references decoded the way a browser shows them, broken
// ones left as written or shown as the replacement character.
TEST(ExportPageText, PlainTextDecodesReferencesAsABrowserShowsThem) {
  const struct {
    std::string html, text;
  } cases[] = {
      {"<b>a</b> &amp;amp; b", "a &amp; b"},
      {" &lt;img src=x&gt; ", "<img src=x>"},
      {"&#x41;&#66;&#12354;", "AB\xE3\x81\x82"},
      {"&#xD800;|&#0;|&#x110000;", "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"&#+65; &#x; &bogus;", "&#+65; &#x; &bogus;"},
      {"a&nbsp;b",
       "a\xC2\xA0"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_plain(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace quillet
