/*
 * Follows Gemini activity records from a takeout archive to conversations, messages and files on
 * disk. ExportZip opens the archive, list_conversations groups the records of its activity page by
 * their link, and load_conversation returns one group as raw records. build_asset_index then lets
 * the image and file steps find the members those records refer to. Most tests use the archive
 * that the fixture writes afresh for each of them; others build a small one whose records show a
 * single rule.
 */
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "edition/gemini/import/activity_export_reader.h"
#include "support/export_fixtures.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace gemini_export;

class GeminiReader : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_takeout_fixture(archive); }
  // The result points into rows and is valid only as long as that vector is unchanged; it is null
  // when no row has the id.
  const ConversationSummary* row(const std::vector<ConversationSummary>& rows, const std::string& id) {
    for (const ConversationSummary& r : rows)
      if (r.conv_id == id) return &r;
    return nullptr;
  }
  testing::TempDir dir;
  // Members are initialised in the order of declaration, so dir has to stand above this line. The
  // file name turns up again in the index of orphans.
  fs::path archive = dir.path() / "takeout-20250102.zip";
};

TEST_F(GeminiReader, ListsConversationsByLinkNewestFirstWithTitlesAndCounts) {
  ExportZip zip(archive);
  ASSERT_EQ(zip.kind(), ExportKind::takeout);
  const auto rows = list_conversations(zip);
  // Stops here on a wrong count, as the next lines index into the rows. The four are aaa111,
  // bbb222, ccc333 and the group without a link.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].conv_id, "aaa111");  // newest record
  const ConversationSummary* a = row(rows, "aaa111");
  EXPECT_EQ(a->title, "最初の質問 です");  // oldest prompt, line break made a blank
  EXPECT_EQ(a->message_count, 4);          // two prompts, two answers; the action note does not count
  EXPECT_EQ(a->image_count, 3);            // photo link, a%28b%29.jpg, gone.png
  ASSERT_TRUE(a->create_time && a->update_time);
  // Times are in seconds, so the conversation spans five minutes.
  EXPECT_EQ(*a->update_time - *a->create_time, 300.0);

  const ConversationSummary* b = row(rows, "bbb222");
  EXPECT_EQ(b->title, std::string(40, 'x'));
  // The group's id depends on its records and is no fixed text, so it is found with
  // is_unplaced_group instead of row().
  const ConversationSummary* unplaced = nullptr;
  for (const ConversationSummary& r : rows)
    if (is_unplaced_group(r.conv_id)) unplaced = &r;
  ASSERT_NE(unplaced, nullptr);
  EXPECT_EQ(unplaced->title, "リンクのない記録");
  // This conversation consists of an action note only: it is listed, but the note is not counted
  // as a message.
  EXPECT_EQ(row(rows, "ccc333")->message_count, 0);
}

TEST_F(GeminiReader, LoadsOldestFirstWithoutActionNotesAndRewritesAttachments) {
  ExportZip zip(archive);
  // The blanks around the id are ignored in the lookup.
  auto raw = load_conversation(zip, " aaa111 ");
  ASSERT_TRUE(raw);
  const auto& records = (*raw)["records"];
  ASSERT_EQ(records.size(), 2u);
  // The record keeps the line break that the title in the list shows as a blank.
  EXPECT_EQ(records[0]["prompt"], "最初の質問\nです");
  EXPECT_EQ(records[0]["html"], "<p>最初の答え &amp; 説明</p>");
  EXPECT_EQ(records[0]["ts"], "2025/01/02 10:00:00");
  const std::string html = records[1]["html"];
  // Picture references get the asset prefix in place of a path, and an image tag takes the place
  // of the link. attach_images_from_activity later recognises them by that prefix.
  EXPECT_NE(html.find("<img alt=\"photo.png\" src=\"" + std::string(ASSET_URL_PREFIX) + "photo.png\">"),
            std::string::npos);
  // The percent escapes stay as the page has them, so whoever looks the name up has to decode it
  // to reach a(b).jpg.
  EXPECT_NE(html.find("src=\"" + std::string(ASSET_URL_PREFIX) + "a%28b%29.jpg\""), std::string::npos);
  EXPECT_NE(html.find("[ファイル: 報告書.pdf]"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://example.com/\">外部</a>"), std::string::npos);
  // Each pair holds the name the page links to and then the name shown to the reader, which is the
  // one used for the written file.
  EXPECT_EQ(records[1]["files"], RawJson::parse(R"([["report.pdf","報告書.pdf"]])"));

  auto notes_only = load_conversation(zip, "ccc333");
  ASSERT_TRUE(notes_only);
  // Action notes are left out only beside other records; a conversation made of nothing else keeps
  // its note and does not come back empty.
  EXPECT_EQ((*notes_only)["records"].size(), 1u);
  EXPECT_FALSE(load_conversation(zip, "nope"));
  // An absurdly long id is simply not found, like any other unknown one.
  EXPECT_FALSE(load_conversation(zip, std::string(10000, 'a')));
}

TEST_F(GeminiReader, AReplacedArchiveIsReadAfreshNotFromTheKeptPage) {
  {
    // Listing here makes the reader keep the parsed page, which is what the second half must not
    // be served. The block closes the archive before the file is replaced.
    ExportZip zip(archive);
    ASSERT_EQ(list_conversations(zip).size(), 4u);
  }
  testing::write_zip(archive,
                     {{testing::kTakeoutGeminiFolder + "マイアクティビティ.html",
                       testing::activity_page({{"ddd444", "別の質問", "2025/02/01 00:00:00", "<p>a</p>"}}), true}});
  ExportZip zip(archive);
  const auto rows = list_conversations(zip);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].conv_id, "ddd444");
  // Loading has to go by the new page as well, not just listing.
  EXPECT_FALSE(load_conversation(zip, "aaa111"));
}

TEST_F(GeminiReader, AFileMarkKeepsMarkupInItsNameAsText) {
  // Replaces the fixture's archive before anything has opened it.
  testing::write_zip(
      archive, {{testing::kTakeoutGeminiFolder + "マイアクティビティ.html",
                 testing::activity_page({{"eee555", "質問", "2025/02/01 00:00:00",
                                          "<p><a href=\"x.pdf\">&lt;img src=x onerror=alert(1)&gt;.pdf</a></p>"}}),
                 true}});
  ExportZip zip(archive);
  auto raw = load_conversation(zip, "eee555");
  ASSERT_TRUE(raw);
  const std::string html = (*raw)["records"][0]["html"];
  // The link's text is escaped markup. Had it been decoded and put into the mark as it is, the
  // record would now contain a real image element.
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_NE(html.find("[ファイル: &lt;img src=x onerror=alert(1)&gt;.pdf]"), std::string::npos) << html;
}

TEST(GeminiActionNotes, ShapeDecidesNotWording) {
  struct Case {
    const char* prompt;
    const char* html;
    bool note;
  };
  // A note has no prompt and only a short line of text. The second text has 32 characters with its
  // time and is still a note, while the longer answer is not, so the time does not add to the
  // length. A table is an answer however short, and a prompt rules a note out.
  const Case cases[] = {
      {"", "<p>Canvas を使用しました</p>", true},
      {"", "<p>Used a tool 2025/1/2 3:04:05 JST</p>", true},
      {"", "<table><tr><td>x</td></tr></table>", false},
      {"", "<p>an answer that is clearly longer than thirty characters</p>", false},
      {"質問", "", false},
  };
  for (const Case& c : cases) {
    ActivityRecord r;
    r.prompt = c.prompt;
    r.html = c.html;
    EXPECT_EQ(is_action_note(r), c.note) << c.html;
  }
}

TEST(GeminiUnplacedGroup, RecordsWithoutALinkGetAnIdOfTheirOwnAndNoAddress) {
  testing::TempDir dir;
  // Writes an archive with one record without a link and one with the link "abc", and returns the
  // id given to the first.
  auto linkless_id = [&](const std::string& name, const std::string& prompt) {
    const fs::path path = dir.path() / name;
    testing::write_zip(path, {{"Takeout/Gemini/MyActivity.html",
                               testing::activity_page({{"", prompt, "2025/01/02 09:00:00", "<p>答え</p>"},
                                                       {"abc", "リンクあり", "2025/01/01 09:00:00", "<p>a</p>"}})}});
    ExportZip zip(path);
    std::string id;
    for (const ConversationSummary& r : list_conversations(zip))
      if (r.conv_id != "abc") id = r.conv_id;
    auto raw = load_conversation(zip, id);
    EXPECT_TRUE(raw) << id;
    // An ASSERT would return without a value, which a lambda returning a string does not allow, so
    // the null case is guarded by hand.
    if (raw) {
      EXPECT_EQ((*raw)["records"][0]["conv_id"], id);
    }
    return id;
  };
  const std::string first = linkless_id("one.zip", "一つ目の記録");
  // The prompt differs, and so does the id. Below, the first prompt in an archive of another name
  // gives the first id again: the records decide, not the file name.
  const std::string second = linkless_id("two.zip", "別の記録");
  EXPECT_TRUE(is_unplaced_group(first)) << first;
  EXPECT_NE(first, second);  // another archive's group is not "already imported"
  EXPECT_EQ(first, linkless_id("one-again.zip", "一つ目の記録"));
  EXPECT_EQ(activity_export_reader().conversation_url(first), "");
  EXPECT_EQ(activity_export_reader().conversation_url("abc"), "https://gemini.google.com/app/abc");
}

TEST(GeminiFileRecords, APromptlessRecordWhoseAnswerIsOnlyAFileIsKeptAndItsFileWritten) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "takeout.zip";
  // Neither record has a prompt. The first answer is nothing but a link to a file, the second a
  // short text, which makes it an action note.
  testing::write_zip(path, {{"Takeout/Gemini/MyActivity.html",
                             testing::activity_page({{"f00", "", "2025/01/02 09:00:00", "<a href=\"a.pdf\">a.pdf</a>"},
                                                     {"f00", "", "2025/01/02 08:00:00", "<p>Canvas</p>"}})},
                            {"Takeout/Gemini/a.pdf", "%PDF-1.4 a"}});
  ExportZip zip(path);
  const auto rows = list_conversations(zip);
  ASSERT_EQ(rows.size(), 1u);
  // Only the answer counts; the empty prompt adds no message.
  EXPECT_EQ(rows[0].message_count, 1);
  auto raw = load_conversation(zip, "f00");
  ASSERT_TRUE(raw);
  ASSERT_EQ((*raw)["records"].size(), 1u);  // the file record stays, the action note goes
  EXPECT_EQ((*raw)["records"][0]["html"], "[ファイル: a.pdf]");
  std::vector<Message> messages;
  const FileAttachResult r = write_attached_files(messages, *raw, zip, build_asset_index(zip), dir.path() / "saves");
  EXPECT_EQ(r.written, 1);
  EXPECT_TRUE(fs::exists(dir.path() / "saves" / fs::u8path(files_folder_name()) / "a.pdf"));
}

TEST_F(GeminiReader, ImagesFromTheArchiveFillBlocksAndMissingOnesBecomeMarks) {
  ExportZip zip(archive);
  const AssetIndex index = build_asset_index(zip);
  const std::string p = ASSET_URL_PREFIX;
  std::vector<Message> messages(1);
  messages[0].role = "assistant";
  // Five references to the archive: photo.png twice, a(b).jpg once and the absent gone.png twice,
  // once with a blank description. The generated picture at the end has a web address and is not
  // part of the counts below.
  messages[0].text = "![写真](" + p + "photo.png) and ![](" + p + "a%28b%29.jpg) again ![写真](" + p +
                     "photo.png) ![消えた](" + p + "gone.png) ![ ](" + p +
                     "gone.png) [[QUILLET_GEMIMG: https://lh3.example/gg/abc ]]";
  const ImageAttachResult r = attach_images_from_activity(messages, zip, index);
  EXPECT_EQ(r.total, 5);
  EXPECT_EQ(r.filled, 3);
  EXPECT_EQ(r.missing, 2);
  // Generated pictures are numbered first, then the archive's pictures in text order.
  EXPECT_EQ(messages[0].text,
            "[[QUILLET_IMAGE_1]] and [[QUILLET_IMAGE_2]] again [[QUILLET_IMAGE_3]] [画像: 消えた] [画像] "
            "[[QUILLET_IMAGE_0]]");
  // One generated picture and the three filled ones; the two missing ones get no block. The number
  // in a mark is the block's position in this list.
  ASSERT_EQ(messages[0].image_blocks.size(), 4u);
  EXPECT_EQ(messages[0].image_blocks[0].src, "https://lh3.example/gg/abc");
  EXPECT_TRUE(messages[0].image_blocks[0].gen);
  // The page says photo.png but the data is a JPEG: the index leads to the archive's photo.jpg,
  // while img_ref keeps the name as written.
  EXPECT_EQ(messages[0].image_blocks[1].data_uri.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(messages[0].image_blocks[1].img_ref, "photo.png");
  // A picture used twice gets a block for each use, with the same data.
  EXPECT_EQ(messages[0].image_blocks[3].data_uri, messages[0].image_blocks[1].data_uri);
}

TEST_F(GeminiReader, AttachedFilesAreWrittenOnceIntoTheAttachmentFolder) {
  ExportZip zip(archive);
  const AssetIndex index = build_asset_index(zip);
  auto raw = load_conversation(zip, "aaa111");
  ASSERT_TRUE(raw);
  // Stays empty, because the files to write are taken from the raw records and not from messages.
  std::vector<Message> messages;
  const fs::path root = dir.path() / "saves";
  const FileAttachResult first = write_attached_files(messages, *raw, zip, index, root);
  EXPECT_EQ(first.marked, 1);
  EXPECT_EQ(first.written, 1);
  // The member report.pdf is written under the name shown in the page. u8path reads the string as
  // UTF-8, where a plain conversion would use the system's code page on Windows.
  const fs::path written = root / fs::u8path(files_folder_name()) / fs::u8path("報告書.pdf");
  EXPECT_EQ(testing::slurp(written), "%PDF-1.4 report");
  const FileAttachResult again = write_attached_files(messages, *raw, zip, index, root);
  EXPECT_EQ(again.written, 1);  // already there: counted, not replaced
}

TEST_F(GeminiReader, OrphansAreTheGeminiFilesNoRecordReferences) {
  // The index's note names the archive through the text table, which this binary does not load by itself.
  const TranslationTable shared = shared_translations();
  register_translations({{"ja", {{"import.orphans.note", shared.at("ja").at("import.orphans.note")}}},
                         {"en", {{"import.orphans.note", shared.at("en").at("import.orphans.note")}}}});
  ExportZip zip(archive);
  const fs::path root = dir.path() / "saves";
  const UnplacedResult r = write_unplaced(zip, root);
  // The two files are orphan.png and notes.txt; the picture is included here and counted again in
  // images.
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(r.images, 1);
  const fs::path folder = root / fs::u8path(files_folder_name());
  EXPECT_TRUE(fs::exists(folder / "orphan.png"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  // A record refers to this picture, so it is no orphan.
  EXPECT_FALSE(fs::exists(folder / "photo.jpg"));
  const std::string index = testing::slurp(folder / "index.html");
  EXPECT_NE(index.find("orphan.png"), std::string::npos);
  EXPECT_NE(index.find("takeout-20250102.zip"), std::string::npos);
  // A second run finds them written and reports only what it wrote itself: nothing.
  const UnplacedResult again = write_unplaced(zip, root);
  // Unlike write_attached_files, which counts a file that is already there as written.
  EXPECT_EQ(again.files, 0);
  EXPECT_EQ(again.images, 0);
  EXPECT_TRUE(fs::exists(folder / "index.html"));
}

TEST_F(GeminiReader, SizesCountTextImagesAndCopiesPerConversation) {
  ExportZip zip(archive);
  const SizeMeasure m = estimate_sizes(zip);
  const ConversationSizes* a = nullptr;
  for (const auto& [id, s] : m.conversations)
    if (id == "aaa111") a = &s;
  ASSERT_NE(a, nullptr);
  // photo.jpg and a(b).jpg, each once
  EXPECT_EQ(a->pictures, std::vector<std::uint64_t>(2, testing::tiny_jpeg().size()));
  EXPECT_GT(a->cjk, 0u);
  EXPECT_EQ(a->copy, std::string("%PDF-1.4 report").size());
  EXPECT_GT(a->text, 0u);
  // The bytes of the two orphans, orphan.png and notes.txt.
  EXPECT_EQ(m.unplaced, testing::tiny_png().size() + std::string("## メモ\n").size());
}

TEST(GeminiPage, InvalidUtf8AndMarkupWithoutRecordsNeverFail) {
  // The first cell has bytes that are not valid UTF-8 and no link; the second has no body and is
  // never closed. Only the first yields a record.
  const std::string page = std::string("<div class=\"outer-cell\"><div class=\"mdl-typography--body-1\">") +
                           "送信したメッセージ: a\xff\xfe<br>2025/01/01 00:00:00<br><p>ok</p></div>" +
                           "<div class=\"outer-cell\">no body here";
  const auto records = cut_records(page);
  ASSERT_EQ(records.size(), 1u);
  // At this stage a record without a link has the common placeholder id; the id of its own appears
  // when conversations are listed.
  EXPECT_EQ(records[0].conv_id, UNPLACED_ID);
  EXPECT_EQ(records[0].html, "<p>ok</p>");
  EXPECT_TRUE(cut_records("").empty());
}

}  // namespace
}  // namespace quillet
