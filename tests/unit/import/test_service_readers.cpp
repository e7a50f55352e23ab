/*
 * Runs the ChatGPT and Claude export readers over small archives, and checks the size counter and
 * the type detection that work on text and leading bytes. An archive is opened as an `ExportZip`,
 * listed as rows, and a conversation is then loaded by its id as raw JSON. For ChatGPT pictures
 * and files, an asset index is built first and passed on with the messages, which the attach calls
 * change in place while they return counts. Broken, oversized and unknown input must be skipped or
 * counted without spoiling the rest.
 */
#include <gtest/gtest.h>

#include "core/import/attachments.h"
#include "core/import/service_readers.h"
#include "core/import/vendor_reader.h"
#include "support/export_fixtures.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

TEST(ChatgptReader, ListsBothMembersNewestFirstCountingOnlyVisibleMessages) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "chatgpt.zip";
  testing::write_chatgpt_fixture(archive);
  ExportZip zip(archive);
  ASSERT_EQ(zip.kind(), ExportKind::chatgpt);  // "users.json" does not make it Claude
  const auto rows = chatgpt_export::list_conversations(zip);
  // The row checks go by position, so the count has to be right before they run.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].conv_id, "conv-files");  // from the member holding a single object
  EXPECT_EQ(rows[0].image_count, 1);
  EXPECT_TRUE(rows[0].is_starred);
  EXPECT_EQ(rows[0].source_member, "conversations-001.json");
  EXPECT_EQ(rows[1].conv_id, "conv-branch");
  EXPECT_EQ(rows[1].title, "枝分かれ");
  EXPECT_EQ(rows[1].message_count, 3);  // hidden and code nodes left out
  EXPECT_TRUE(rows[1].has_branches);

  auto raw = chatgpt_export::load_conversation(zip, "conv-branch");
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)["current_node"], "a2");  // handed out unchanged
  // An empty id matches no conversation, and the answer is an empty result.
  EXPECT_FALSE(chatgpt_export::load_conversation(zip, ""));
}

TEST(ChatgptReader, GeneratedFilesAreMarkedEveryTimeAndWrittenOnce) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "chatgpt.zip";
  testing::write_chatgpt_fixture(archive);
  ExportZip zip(archive);
  const AssetIndex index = chatgpt_export::build_asset_index(zip);
  // The index leads from the member's name in the archive to the name the file had before the
  // export. The picture's title further down comes from the same pair.
  EXPECT_EQ(index.original_names.at("file-img1.dat"), "cat.png");
  auto raw = chatgpt_export::load_conversation(zip, "conv-files");
  ASSERT_TRUE(raw);
  std::vector<Message> messages(1);
  messages[0].role = "assistant";
  messages[0].text = "表を作りました";
  messages[0].msg_id = "a1";
  const fs::path root = dir.path() / "saves";
  const fs::path folder = root / fs::u8path(files_folder_name());
  fs::create_directories(folder);
  const FileAttachResult r = chatgpt_export::attach_generated_files(messages, *raw, zip, index, root);
  // The conversation refers to result.csv twice. `marked` counts the references and `written` the
  // files, so the second reference adds a mark but no second copy.
  EXPECT_EQ(r.marked, 2);
  EXPECT_EQ(r.written, 1);
  // The marks are added after the message's own text, set off by a blank line, with one line for
  // each.
  EXPECT_EQ(messages[0].text, "表を作りました\n\n[ファイル: result.csv]\n[ファイル: result.csv]");
  EXPECT_EQ(testing::slurp(folder / "result.csv"), "a,b\n1,2\n");
}

TEST(ChatgptReader, ImagesFromTheArchiveAndOrphansBySniffedType) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "chatgpt.zip";
  testing::write_chatgpt_fixture(archive);
  ExportZip zip(archive);
  const AssetIndex index = chatgpt_export::build_asset_index(zip);
  std::vector<Message> messages(1);
  messages[0].role = "user";
  messages[0].text = "[[QUILLET_IMAGE_0]] [[QUILLET_IMAGE_1]]";
  messages[0].image_blocks.resize(2);
  // The reference is written with an underscore and no extension, while the member is
  // file-img1.dat. The lookup has to bridge both differences.
  messages[0].image_blocks[0].img_ref = "file_img1";
  messages[0].image_blocks[1].img_ref = "file_unknown";
  const ImageAttachResult r = attach_images_from_zip(messages, zip, index);
  EXPECT_EQ(r.total, 2);
  EXPECT_EQ(r.filled, 1);
  EXPECT_EQ(r.missing, 1);
  // rfind from position 0 is a test for the start of the string. The type must be PNG although the
  // member ends in .dat.
  EXPECT_EQ(messages[0].image_blocks[0].data_uri.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(messages[0].image_blocks[0].title, "cat.png");

  const UnplacedResult orphans = chatgpt_export::write_unplaced(zip, dir.path() / "saves");
  // The two orphans are counted, but the index page written beside them is not. The .pdf and .md
  // endings checked below come from the content.
  EXPECT_EQ(orphans.files, 2);
  EXPECT_TRUE(fs::exists(orphans.folder / "file_orphan9.pdf"));
  EXPECT_TRUE(fs::exists(orphans.folder / "file_orphan8.md"));
  EXPECT_TRUE(fs::exists(orphans.folder / "index.html"));
}

TEST(ChatgptReader, OversizedPictureStaysWithoutData) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "big.zip";
  // The PNG header is real, so the type is accepted and only the 9 MiB behind it can be the reason
  // for the refusal.
  testing::write_zip(archive,
                     {{"conversations.json", "[]"}, {"file-big.dat", testing::tiny_png() + std::string(9 << 20, 'p')}});
  ExportZip zip(archive);
  const AssetIndex index = chatgpt_export::build_asset_index(zip);
  std::vector<Message> messages(1);
  messages[0].image_blocks.resize(1);
  messages[0].image_blocks[0].img_ref = "file-big";
  const ImageAttachResult r = attach_images_from_zip(messages, zip, index);
  EXPECT_EQ(r.too_big, 1);
  // The picture's block stays in the message and only its data is left empty.
  EXPECT_TRUE(messages[0].image_blocks[0].data_uri.empty());
}

TEST(ClaudeReader, BranchesTakeTheNewestLeafAndUnnamedStubsCountNothing) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "claude.zip";
  testing::write_claude_fixture(archive);
  ExportZip zip(archive);
  ASSERT_EQ(zip.kind(), ExportKind::claude);
  const auto rows = claude_export::list_conversations(zip);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].conv_id, "c-1");
  EXPECT_TRUE(rows[0].has_branches);
  // The conversation holds 3 messages, as the raw JSON shows below, but the row counts 2: a
  // message on the other branch is left out.
  EXPECT_EQ(rows[0].message_count, 2);
  // The written times are UTC with a fraction: 2026-04-19T12:00:00Z and 22 min 10.417314 s later.
  ASSERT_TRUE(rows[0].create_time && rows[0].update_time);
  EXPECT_DOUBLE_EQ(*rows[0].create_time, 1776600000.0);
  // 22 × 60 + 10.417314 = 1330.417314 seconds. A double of this size is exact to less than a
  // microsecond, so the tolerance of 1e-5 still shows whether the fraction was kept.
  EXPECT_NEAR(*rows[0].update_time, 1776600000.0 + 1330.417314, 1e-5);
  EXPECT_EQ(rows[1].conv_id, "c-2");
  // The stub keeps its row, with a count of 0, and is not dropped from the list.
  EXPECT_EQ(rows[1].message_count, 0);
  auto raw = claude_export::load_conversation(zip, "c-1");
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)["current_leaf_message_uuid"], "m3");
  EXPECT_EQ((*raw)["chat_messages"].size(), 3u);
}

TEST(ClaudeReader, CyclicParentsEndTheChain) {
  const RawJson messages = RawJson::parse(R"([
    {"uuid": "a", "parent_message_uuid": "b"},
    {"uuid": "b", "parent_message_uuid": "a"}])");
  // From a the chain goes to b, whose parent is a again. It must stop there with each message
  // taken once, where simply following parents would never end.
  EXPECT_EQ(claude_export::leaf_chain(messages, "a").size(), 2u);
}

TEST(ExportReaders, BrokenMembersAreSkipped) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "broken.zip";
  // Three kinds of damage: text that is no JSON, arrays nested 5000 deep, and a list with a bare 5
  // beside a conversation whose only message is null. That conversation is still listed, so one
  // bad item does not cost its neighbours.
  testing::write_zip(archive, {{"conversations-000.json", "{not json"},
                               {"conversations-001.json", std::string(5000, '[') + std::string(5000, ']')},
                               {"conversations-002.json", R"([{"id":"ok","mapping":{"n":{"message":null}}}, 5])"}});
  ExportZip zip(archive);
  const auto rows = chatgpt_export::list_conversations(zip);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].conv_id, "ok");
}

TEST(SizeMeasure, TextCountsItsBytesAndItsCjkCharacters) {
  struct Case {
    std::string text;
    std::uint64_t cjk;
  };
  const std::vector<Case> cases = {
      {"plain English, café, naïve — “quoted” 🎉", 0},
      {"かな漢字", 4},
      {"한글", 2},
      {"ＡＢ。", 3},    // full-width forms and CJK punctuation are drawn from a CJK font too
      {"\xE3\x81", 0},  // a cut sequence is no character
  };
  for (const Case& c : cases) {
    ConversationSizes sizes;
    // Adding the text twice shows that the counters add up and do not start again. かな漢字 is 12
    // bytes and 4 characters, so `text` ends at 24 and `cjk` at 8.
    sizes.add_text(c.text);
    sizes.add_text(c.text);
    EXPECT_EQ(sizes.text, 2 * c.text.size()) << c.text;
    EXPECT_EQ(sizes.cjk, 2 * c.cjk) << c.text;
  }
}

TEST(Sniffing, LeadingBytesNameTheType) {
  struct Case {
    std::string head;
    std::string ext;
  };
  // Signatures come first, then text forms: JSON is known even behind leading spaces, and a
  // heading makes Markdown. Readable text without such a sign becomes .txt, and bytes that are not
  // text become .dat.
  const Case cases[] = {
      {testing::tiny_png(), ".png"},
      {testing::tiny_jpeg(), ".jpg"},
      {"GIF89a....", ".gif"},
      {"RIFF....WEBPVP8 ", ".webp"},
      {"%PDF-1.7", ".pdf"},
      {std::string("PK\x03\x04", 4), ".zip"},
      {"<!DOCTYPE html>", ".html"},
      {"  {\"a\": 1}", ".json"},
      {"## title", ".md"},
      {"plain words", ".txt"},
      {std::string("\x01\x02\x03", 3), ".dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_extension(c.head), c.ext) << c.ext;
}

}  // namespace
}  // namespace quillet
