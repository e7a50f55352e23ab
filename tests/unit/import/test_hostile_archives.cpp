// Archives made to hurt the import: pictures and attachments that inflate far beyond what a save can
// hold are left out with their mark and reported, never read whole.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/path_text.h"
#include "core/i18n/translations.h"
#include "core/import/attachments.h"
#include "edition/gemini/import/activity_export_reader.h"
#include "support/export_fixtures.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace gemini_export;

// Members are stored under this prefix, but the tests look them up by bare file name, as in
// `zip.find("liar.png")`.
const std::string kFolder = "Takeout/Gemini/";

/// A PNG header followed by zeros: deflates to almost nothing, inflates to `bytes`.
std::string inflating_png(std::size_t bytes) {
  std::string data = testing::tiny_png();
  // resize would cut the PNG header if `bytes` were smaller than it. The callers ask for 1 MiB or
  // more.
  data.resize(bytes, '\0');
  return data;
}

/// Size of the bomb picture in MiB: just over the picture limit unless QUILLET_TEST_BOMB_MIB asks for the
/// sizes met in the wild (768) when the resident memory is measured by hand.
std::size_t bomb_mib() {
  const char* asked = std::getenv("QUILLET_TEST_BOMB_MIB");
  // An unset variable, text that atol reads as 0 and a negative number all end at the default of 9
  // MiB.
  const long mib = asked ? std::atol(asked) : 0;
  return mib > 0 ? static_cast<std::size_t>(mib) : 9;
}

class HostileArchive : public ::testing::Test {
 protected:
  void write(const std::string& answer_html, std::vector<testing::ZipMember> members) {
    // The page describes a single conversation, abc123, whose answer carries the links under test.
    // The other members of the archive follow it.
    members.insert(members.begin(), {kFolder + "マイアクティビティ.html",
                                     testing::activity_page({{"abc123", "質問", "2025/01/02 10:00:00", answer_html}})});
    testing::write_zip(archive, members);
  }
  // `dir` has to stay the first member: `archive` and `root` are built from its path, and members
  // are initialised in the order they are declared.
  testing::TempDir dir;
  fs::path archive = dir.path() / "takeout.zip";
  fs::path root = dir.path() / "saves";
};

TEST_F(HostileArchive, PictureOverTheLimitBecomesItsMarkAndCountsAsTooBig) {
  // The shift turns MiB into bytes, so the default picture is 9 << 20 = 9,437,184 bytes. The small
  // one beside it shows that one refusal does not stop the rest.
  write("<a href=\"big.png\">big.png</a><a href=\"small.png\">small.png</a>",
        {{kFolder + "big.png", inflating_png(bomb_mib() << 20)}, {kFolder + "small.png", testing::tiny_png()}});
  ExportZip zip(archive);
  const AssetIndex index = build_asset_index(zip);
  const std::string p = ASSET_URL_PREFIX;
  std::vector<Message> messages(1);
  messages[0].role = "assistant";
  // The big picture is referenced twice, so the counts below are of references and not of files: 3
  // in total, 1 filled and 2 too big.
  messages[0].text = "![大](" + p + "big.png) ![小](" + p + "small.png) ![大](" + p + "big.png)";
  const ImageAttachResult r = attach_images_from_activity(messages, zip, index);
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.filled, 1);
  EXPECT_EQ(r.too_big, 2);
  EXPECT_EQ(r.missing, 0);
  // A refused picture leaves its alt text in the mark. The placeholder number is the position in
  // `image_blocks`, not the position among the references: the small picture is met second and
  // still gets 0.
  EXPECT_EQ(messages[0].text, "[画像: 大] [[QUILLET_IMAGE_0]] [画像: 大]");
  ASSERT_EQ(messages[0].image_blocks.size(), 1u);
  EXPECT_EQ(messages[0].image_blocks[0].img_ref, "small.png");
}

TEST_F(HostileArchive, PictureThatInflatesPastItsDeclaredSizeIsNeverEmbedded) {
  write("", {{kFolder + "liar.png", inflating_png(2 << 20)}});
  // The header now claims 100 bytes for 2 MiB of data, so the declared size gives no reason to
  // refuse it. Only what comes out while inflating can.
  testing::patch_declared_size(archive, kFolder + "liar.png", 100);
  ExportZip zip(archive);
  // find gives a list of matching entries, and front() needs it to hold at least one. The entry is
  // looked up in `zip`, which stays open for the read.
  const ArchivePicture picture = read_archive_picture(zip, *zip.find("liar.png").front());
  EXPECT_FALSE(picture.data_uri);
}

TEST_F(HostileArchive, AttachmentOverTheMemberLimitIsReportedAndLeavesNoFile) {
  // A declared 1.1 GiB member: refused from its header, nothing inflated.
  write("<a href=\"movie.mp4\">movie.mp4</a><a href=\"notes.pdf\">notes.pdf</a>",
        {{kFolder + "movie.mp4", std::string(4096, 'm')}, {kFolder + "notes.pdf", "%PDF-1.4 n"}});
  // 0x46666666 is 1,181,116,006 bytes, while the member really holds 4096. The refusal therefore
  // has to come from the declared number and not from the data.
  testing::patch_declared_size(archive, kFolder + "movie.mp4", 0x46666666u);
  ExportZip zip(archive);
  const AssetIndex index = build_asset_index(zip);
  auto raw = load_conversation(zip, "abc123");
  ASSERT_TRUE(raw);
  std::vector<Message> messages;
  // The message list is empty, so both links are found through the raw conversation. `marked`
  // counts the two links, `written` only the file that reached the disk, and `too_large` names the
  // refused one for the report.
  const FileAttachResult r = write_attached_files(messages, *raw, zip, index, root);
  EXPECT_EQ(r.marked, 2);
  EXPECT_EQ(r.written, 1);
  EXPECT_EQ(r.too_large, std::vector<std::string>{"movie.mp4"});
  const fs::path folder = root / fs::u8path(files_folder_name());
  EXPECT_FALSE(fs::exists(folder / "movie.mp4"));
  EXPECT_EQ(testing::slurp(folder / "notes.pdf"), "%PDF-1.4 n");
}

TEST_F(HostileArchive, AttachmentThatCannotBeCopiedWholeLeavesNoPartialFile) {
  write("", {{kFolder + "big.bin", std::string(3 << 20, 'b')}, {kFolder + "liar.bin", std::string(3 << 20, 'l')}});
  // Both members hold 3,145,728 bytes against a limit of 1,048,576. big.bin says so in its header
  // and is too_large; liar.bin declares 1000, which is under the limit, and ends as failed when
  // its data does not match.
  testing::patch_declared_size(archive, kFolder + "liar.bin", 1000);
  ExportLimits limits;
  limits.max_member_bytes = 1 << 20;
  ExportZip zip(archive, limits);
  const fs::path folder = root / "files";
  EXPECT_EQ(write_member_file(zip, *zip.find("big.bin").front(), folder, "big.bin"), MemberWrite::too_large);
  EXPECT_EQ(write_member_file(zip, *zip.find("liar.bin").front(), folder, "liar.bin"), MemberWrite::failed);
  // Neither outcome may leave a file behind, since a cut copy under the right name would look like
  // a finished one.
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  EXPECT_FALSE(fs::exists(folder / "liar.bin"));
}

TEST(AttachmentNames, SameNameFromTwoConversationsIsNumberedAndItsMarkFollows) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "saves";
  // Runs a whole import of a newly written archive into the shared `root` and returns the message
  // text, whose mark tells which name the file got on disk. The calls below build on each other's
  // files, so their order matters.
  auto import_one = [&](const std::string& zip_name, const std::string& content) {
    const fs::path path = dir.path() / zip_name;
    testing::write_zip(
        path,
        {{kFolder + "MyActivity.html",
          testing::activity_page({{"c0ffee", "質問", "2025/01/02 10:00:00", "<a href=\"report.pdf\">report.pdf</a>"}})},
         {kFolder + "report.pdf", content}});
    ExportZip zip(path);
    std::vector<Message> messages(1);
    // The mark is already in the text, under the archive's own name, so that a rename on disk has
    // something to correct.
    messages[0].text = "see [ファイル: report.pdf]";
    const FileAttachResult r =
        write_attached_files(messages, *load_conversation(zip, "c0ffee"), zip, build_asset_index(zip), root);
    // This holds for the third import too, where the same bytes are already on disk, so `written`
    // also counts a file that was found in place.
    EXPECT_EQ(r.written, 1);
    return messages[0].text;
  };
  const fs::path folder = root / fs::u8path(files_folder_name());
  EXPECT_EQ(import_one("a.zip", "%PDF first"), "see [ファイル: report.pdf]");
  // The content decides, not the name: "%PDF second" differs from the stored report.pdf and moves
  // to the next number, and the mark in the message moves with it.
  EXPECT_EQ(import_one("b.zip", "%PDF second"), "see [ファイル: report (2).pdf]");
  EXPECT_EQ(import_one("a-again.zip", "%PDF first"), "see [ファイル: report.pdf]");  // the same file: not again
  EXPECT_EQ(testing::slurp(folder / "report.pdf"), "%PDF first");
  EXPECT_EQ(testing::slurp(folder / "report (2).pdf"), "%PDF second");
  EXPECT_FALSE(fs::exists(folder / "report (3).pdf"));
}

TEST(AttachmentNames, NamesAreMadeSafeToOpenAndToStoreOnDisk) {
  struct Case {
    const char* why;
    std::string name;
    std::string written;
  };
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "あ";
  // Each あ is 3 bytes in UTF-8, so 83 of them and the extension make 249 + 4 = 253 bytes, and an
  // 84th would make 256. The cut falls between characters and keeps the extension.
  const std::string cut_to_fit = hundred.substr(0, 3 * 83);  // 83 × 3 bytes and ".pdf" fit in 255
  const Case cases[] = {
      {"a page runs its script when opened", "page.html", "page.html.txt"},
      {"any case", "PAGE.HTM", "PAGE.HTM.txt"},
      {"a drawing runs script too", "logo.svg", "logo.svg.txt"},
      {"a picture stays as it is", "photo.png", "photo.png"},
      {"direction controls disguise a name", "RTL \u202Egpj.exe\u202C title.pdf", "RTL gpj.exe title.pdf"},
      {"Japanese names are cut to the byte limit", hundred + ".pdf", cut_to_fit + ".pdf"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path path = dir.path() / "one.zip";
    // The member's name and content are the same in each case, so only the requested name can
    // decide the result: photo.png stays as it is even though the data is SVG markup.
    testing::write_zip(path, {{kFolder + "member.bin", "<svg onload=alert(1)>"}});
    ExportZip zip(path);
    fs::path written;
    EXPECT_EQ(write_member_file(zip, zip.entries().front(), dir.path() / "out", c.name, &written),
              MemberWrite::written);
    EXPECT_EQ(path_to_utf8(written.filename()), c.written);
    EXPECT_TRUE(fs::exists(written));
  }
}

TEST(AttachmentIndex, NeverReplacesAnotherFileAndShowsTheDroppedName) {
  register_shared_translations_if_empty();  // the note's wording holds a line break
  testing::TempDir dir;
  const fs::path root = dir.path() / "saves";
  const fs::path folder = root / fs::u8path(files_folder_name());
  fs::create_directories(folder);
  // A page that was there before the import has to survive it, so the generated one must move on
  // to "index (2).html".
  testing::write_text(folder / "index.html", "<p>mine</p>");
  // The name carries a prefix of 32 hex digits and an underscore. The page has to show only the
  // part after it.
  const fs::path archive = dir.path() / "0123456789abcdef0123456789abcdef_takeout-2025.zip";
  testing::write_zip(
      archive, {{kFolder + "MyActivity.html", testing::activity_page({})}, {kFolder + "orphan.pdf", "%PDF orphan"}});
  ExportZip zip(archive);
  // The count covers orphan.pdf alone. The activity page in the archive and the index page written
  // beside the orphan are not part of it.
  EXPECT_EQ(write_unplaced(zip, root).files, 1);
  EXPECT_EQ(testing::slurp(folder / "index.html"), "<p>mine</p>");
  const std::string page = testing::slurp(folder / "index (2).html");
  EXPECT_NE(page.find("takeout-2025.zip"), std::string::npos);
  EXPECT_EQ(page.find("0123456789abcdef"), std::string::npos);  // not the upload's own name
  EXPECT_EQ(page.find("&lt;br&gt;"), std::string::npos);        // the note's line break is markup
  EXPECT_NE(page.find("<br>"), std::string::npos);
  EXPECT_NE(page.find("orphan.pdf"), std::string::npos);
  EXPECT_NE(page.find(">index.html<"), std::string::npos);  // the person's own page is listed like any file
  EXPECT_EQ(write_unplaced(zip, root).files, 0);            // a second run writes nothing again
  EXPECT_FALSE(fs::exists(folder / "index (3).html"));
}

}  // namespace
}  // namespace quillet
