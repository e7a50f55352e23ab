/*
 * These tests check the crash buffer, a journal of JSON lines per conversation with a folder of
 * pictures beside it. A BufferManager opens a handle, appends metadata and message records through
 * it, and either renames, closes or deletes the files behind it. Restore reads a journal back and
 * picks the batch to bring back, while scanning and purging work on the files left in the folder.
 * The fixture gives each test its own temporary folder and collects the log lines, and most tests
 * judge the result by reading the journal from disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "common/digest.h"
#include "core/save/crash_buffer/buffer_names.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/settings/settings_store.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using quillet::testing::slurp;
using quillet::testing::TempDir;

// One captured log call. The message is copied out of its string_view, so it can be examined after
// the call has returned.
struct LogLine {
  std::string level;
  std::string message;
  Json context;
};

class CrashBufferManagerTest : public ::testing::Test {
 protected:
  // The fixture only names this folder and does not create it, so a test can tell whether the
  // manager did.
  fs::path folder() const { return dir_.path() / "Gemini_Quillet" / "buffer"; }
  // The logger callbacks capture the fixture, so a manager must not outlive its test. Leaving days
  // empty turns the automatic purge off.
  BufferManager manager(bool enabled = true, std::optional<int> days = std::nullopt, std::string edition = "gemini") {
    BufferLogger logger{[this](std::string_view m, const LogContext& c) {
                          logs_.push_back({"info", std::string(m), c});
                        },
                        [this](std::string_view m, const LogContext& c) {
                          logs_.push_back({"warning", std::string(m), c});
                        }};
    return BufferManager(edition, folder(), enabled, days, logger);
  }
  // Compares the whole message text and ignores the level, so an info and a warning line with the
  // same words both match.
  bool logged(const std::string& message) const {
    for (const auto& l : logs_)
      if (l.message == message) return true;
    return false;
  }
  // Parsing throws on a torn or blank line, so each test that reads a journal this way also checks
  // that every line is complete JSON.
  static std::vector<Json> lines_of(const fs::path& path) {
    std::vector<Json> out;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Returns the keys in the order Json iterates them. The order checks rely on Json keeping
  // insertion order, since "ts" before "title" is not alphabetical.
  static std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    return keys;
  }
  static Message message(std::optional<std::string> id, std::string role, std::string text) {
    Message m;
    m.msg_id = std::move(id);
    m.role = std::move(role);
    m.text = std::move(text);
    return m;
  }
  // The bytes need not be a real picture. The tests use short plain text, which makes the expected
  // hash and size easy to state.
  static std::string png_uri(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }
  // Moves the file's modification time into the past, so that age rules can be tested without
  // waiting.
  static void age(const fs::path& path, std::chrono::hours by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  }

  TempDir dir_;
  std::vector<LogLine> logs_;
};

TEST_F(CrashBufferManagerTest, DisabledManagerCreatesNothingAndEveryCallIsFalse) {
  auto m = manager(false);
  // A disabled manager hands out a null handle, and the calls below accept it and report that
  // nothing was done. Callers can therefore run the same sequence whether buffering is on or off.
  EXPECT_EQ(m.open("abc", "T", "u"), nullptr);
  EXPECT_FALSE(m.update_meta(nullptr, "T", "u"));
  EXPECT_FALSE(m.write_message(nullptr, "id", "user", "hi"));
  EXPECT_EQ(m.write_batch(nullptr, "b", {message("a", "user", "hi")}), 0u);
  EXPECT_FALSE(m.rename_to_real(nullptr, "real"));
  EXPECT_FALSE(m.close_only(nullptr));
  EXPECT_FALSE(m.close_and_delete(nullptr));
  EXPECT_TRUE(m.scan_orphans().empty());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CrashBufferManagerTest, RecordsCarryTheirFieldsInOrder) {
  auto m = manager();
  // Id, title and URL are trimmed before use, which matters most for the id because it becomes
  // part of the file name.
  auto h = m.open("  conv-1 ", "  Title ", " https://g/app/conv-1 ");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->conversation_id(), "conv-1");
  EXPECT_FALSE(h->pending());
  EXPECT_EQ(h->path().filename().string(), "buffer_gemini_conv-1_" + h->start_stamp() + ".jsonl");

  ImageBlock img;
  // The spaces around alt are expected to survive, while src, title and the code language are
  // trimmed.
  img.alt = " alt ";
  img.src = " https://x/p.png ";
  img.title = " pic ";
  img.data_uri = png_uri("PNGDATA");
  ASSERT_TRUE(m.write_message(h.get(), " m1 ", " Assistant ", "héllo", {{"print(1)", " python "}}, {img},
                              BatchPosition{"1:t:1", 0, 1}));
  // With no id, an empty role and no blocks or batch, this is the smallest record. The role falls
  // back to "message", and the optional keys are left out instead of being written empty.
  ASSERT_TRUE(m.write_message(h.get(), std::nullopt, "", "plain"));

  const auto lines = lines_of(h->path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(keys_of(lines[0]), (std::vector<std::string>{"_meta", "ts", "title", "url"}));
  EXPECT_EQ(lines[0]["title"], "Title");
  EXPECT_EQ(lines[0]["url"], "https://g/app/conv-1");
  const std::string ts = lines[0]["ts"];
  // A time such as 2025-01-01T00:00:00Z has 20 characters: ten for the date, the T, eight for the
  // time and the Z.
  EXPECT_EQ(ts.size(), 20u);
  EXPECT_EQ(ts[10], 'T');
  EXPECT_EQ(ts.back(), 'Z');

  EXPECT_EQ(keys_of(lines[1]),
            (std::vector<std::string>{"seq", "ts", "msg_id", "role", "content", "content_hash", "code_blocks",
                                      "image_blocks", "batch_id", "batch_index", "batch_size"}));
  EXPECT_EQ(lines[1]["seq"], 1);
  EXPECT_EQ(lines[1]["msg_id"], "m1");
  EXPECT_EQ(lines[1]["role"], "assistant");
  // The hash covers the UTF-8 bytes of the content and carries the algorithm as a prefix.
  EXPECT_EQ(lines[1]["content_hash"], "sha256:" + sha256_hex("héllo"));
  EXPECT_EQ(lines[1]["code_blocks"], Json::parse(R"J([{"body":"print(1)","lang":"python"}])J"));
  // The journal holds a reference instead of the picture data. Its name is the hash of the decoded
  // bytes, not of the data URI, followed by the extension for the type.
  EXPECT_EQ(lines[1]["image_blocks"][0], (Json{{"alt", " alt "},
                                               {"src", "https://x/p.png"},
                                               {"title", "pic"},
                                               {"img_ref", sha256_hex("PNGDATA") + ".png"}}));
  EXPECT_NE(slurp(h->path()).find("héllo"), std::string::npos);  // non-ASCII written as it is

  EXPECT_EQ(keys_of(lines[2]), (std::vector<std::string>{"seq", "ts", "msg_id", "role", "content", "content_hash"}));
  EXPECT_EQ(lines[2]["seq"], 2);
  EXPECT_EQ(lines[2]["role"], "message");
}

TEST_F(CrashBufferManagerTest, SyntheticIdsCountUpAndRestartOnReset) {
  auto m = manager();
  auto h = m.open("c1");
  // A message without an id gets one made of role, running number and the first 16 hex digits of
  // the text's hash. The number keeps two equal messages in one snapshot apart.
  const std::string digest = sha256_hex("hello").substr(0, 16);
  ASSERT_TRUE(m.write_message(h.get(), std::nullopt, "User", "hello"));
  ASSERT_TRUE(m.write_message(h.get(), std::nullopt, "user", "hello"));
  // After the reset the next message is number 0 again and gets the same id as the first one. That
  // lets a repeated snapshot be recognised as already written.
  h->reset_synthetic_counter();
  EXPECT_FALSE(m.write_message(h.get(), std::nullopt, "user", "hello"));  // same id, same content
  const auto lines = lines_of(h->path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg_id"], "synth-user-0-" + digest);
  EXPECT_EQ(lines[1]["msg_id"], "synth-user-1-" + digest);

  // The id hashes only the first 200 characters.
  h->reset_synthetic_counter();
  const std::string long_text = std::string(200, 'a');
  // The text is 204 characters long, but the expected digest covers only the 200 letters before
  // "tail". The content itself is still stored in full.
  ASSERT_TRUE(m.write_message(h.get(), std::nullopt, "user", long_text + "tail"));
  EXPECT_EQ(lines_of(h->path()).back()["msg_id"], "synth-user-0-" + sha256_hex(long_text).substr(0, 16));
}

TEST_F(CrashBufferManagerTest, NonBatchRecordsAreWrittenOnlyWhenChanged) {
  auto m = manager();
  auto h = m.open("c1");
  EXPECT_TRUE(m.write_message(h.get(), "m1", "user", "a"));
  EXPECT_FALSE(m.write_message(h.get(), "m1", "user", "a"));
  // The comparison is with the last content stored under this id, so an edit is appended as a new
  // record and the older line stays in the journal.
  EXPECT_TRUE(m.write_message(h.get(), "m1", "user", "a, edited"));
  EXPECT_TRUE(m.write_message(h.get(), "m1", "user", "a", {}, {}, BatchPosition{"b1", 0, 1}));
  // The content equals that of the record just before, yet it is written because it belongs to a
  // batch. A batch needs all its members in the journal to count as complete.
  EXPECT_TRUE(m.write_message(h.get(), "m1", "user", "a", {}, {}, BatchPosition{"b2", 0, 1}));
  EXPECT_FALSE(m.write_message(h.get(), "m2", "user", " \n\t "));
  EXPECT_FALSE(m.write_message(h.get(), "m2", "user", ""));
  EXPECT_EQ(lines_of(h->path()).size(), 4u);
  // The refused calls use up no sequence number: four lines are written and the last number is 4.
  EXPECT_EQ(h->last_seq(), 4);
}

TEST_F(CrashBufferManagerTest, MetaIsWrittenOnlyWhenTitleOrUrlChanges) {
  auto m = manager();
  // A blank title and URL create the file but no metadata line, so the journal starts out empty.
  auto h = m.open(std::nullopt, "  ", "");
  EXPECT_TRUE(slurp(h->path()).empty());
  EXPECT_FALSE(m.update_meta(h.get(), "", " "));
  EXPECT_TRUE(m.update_meta(h.get(), "T", "u"));
  // The values are trimmed before they are compared, so spaces alone do not cause another metadata
  // line.
  EXPECT_FALSE(m.update_meta(h.get(), " T ", "u "));
  EXPECT_TRUE(m.update_meta(h.get(), "T2", "u"));
  EXPECT_EQ(h->current_title(), "T2");
  EXPECT_EQ(lines_of(h->path()).size(), 2u);
}

TEST_F(CrashBufferManagerTest, PendingBufferIsRenamedWithItsPictures) {
  auto m = manager();
  auto h = m.open();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->pending());
  // The placeholder name must follow the same file name pattern as a real one, or a buffer left
  // behind before its rename could not be found again.
  EXPECT_TRUE(crash_buffer_names::parse_file_name(h->path().filename().string()));
  ImageBlock img;
  img.data_uri = png_uri("pixels");
  ASSERT_TRUE(m.write_message(h.get(), "m1", "user", "look", {}, {img}));
  // Copied before the rename, because path() gives the new location afterwards.
  const fs::path old_path = h->path();
  const std::string stamp = h->start_stamp();

  EXPECT_FALSE(m.rename_to_real(h.get(), ""));
  EXPECT_FALSE(m.rename_to_real(h.get(), "../../evil"));
  // The underscore separates the fields of a file name, so an id containing one could not be read
  // back from the name.
  EXPECT_FALSE(m.rename_to_real(h.get(), "a_b"));
  EXPECT_TRUE(h->pending());
  ASSERT_TRUE(m.rename_to_real(h.get(), " real-42 "));
  EXPECT_FALSE(h->pending());
  EXPECT_EQ(h->conversation_id(), "real-42");
  // The start stamp stays the same, so the new name differs from the old one only in the id.
  EXPECT_EQ(h->start_stamp(), stamp);
  EXPECT_EQ(h->path(), folder() / ("buffer_gemini_real-42_" + stamp + ".jsonl"));
  EXPECT_FALSE(fs::exists(old_path));
  // The picture folder takes its name from the journal, so both must be renamed together for the
  // references to keep working.
  EXPECT_TRUE(fs::exists(folder() / ("buffer_gemini_real-42_" + stamp + ".images") / (sha256_hex("pixels") + ".png")));
  EXPECT_TRUE(m.rename_to_real(h.get(), "real-42"));  // already carries it
  // The handle goes on writing to the renamed file, which ends up holding the records from before
  // and after the rename.
  ASSERT_TRUE(m.write_message(h.get(), "m2", "user", "after"));
  EXPECT_EQ(lines_of(h->path()).size(), 2u);
}

TEST_F(CrashBufferManagerTest, RenameNeverReplacesAnotherBuffer) {
  auto m = manager();
  auto h = m.open();
  // Uses the handle's own stamp, so this is exactly the name the rename will want.
  const fs::path taken = folder() / ("buffer_gemini_real-1_" + h->start_stamp() + ".jsonl");
  { std::ofstream(taken) << "{\"msg_id\":\"other\",\"content\":\"keep me\"}\n"; }
  // The refused rename leaves the handle usable under its placeholder name, and the file already
  // there keeps its content.
  EXPECT_FALSE(m.rename_to_real(h.get(), "real-1"));
  EXPECT_TRUE(logged("crash_buffer rename deferred"));
  EXPECT_TRUE(h->pending());
  EXPECT_NE(slurp(taken).find("keep me"), std::string::npos);
}

TEST_F(CrashBufferManagerTest, OpeningTheSameIdTwiceInOneSecondGetsASuffix) {
  auto m = manager();
  // The file name resolves time only to the second, so two opens collide only if the clock does
  // not tick between them. Each attempt uses a new id, and the test is skipped if no attempt hits
  // one second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string id = "same" + std::to_string(attempt);  // an earlier attempt may share the second
    auto a = m.open(id);
    auto b = m.open(id);
    ASSERT_TRUE(a && b);
    if (a->start_stamp() != b->start_stamp()) continue;  // crossed a second: try again
    EXPECT_EQ(a->conversation_id(), id);
    // The suffix is a hyphen and eight characters, so "same0" with 5 characters becomes an id of
    // 14.
    ASSERT_EQ(b->conversation_id().size(), id.size() + 1u + 8u);
    EXPECT_EQ(b->conversation_id().substr(0, id.size() + 1), id + "-");
    EXPECT_NE(a->path(), b->path());
    return;
  }
  GTEST_SKIP() << "never opened twice within one second";
}

TEST_F(CrashBufferManagerTest, UnusableIdsBecomePending) {
  auto m = manager();
  // An id that cannot be part of a file name does not make open fail. The buffer gets a
  // placeholder id instead, so messages can still be recorded.
  for (const char* id : {"../x", "a/b", "with space", "", "   "}) {
    SCOPED_TRACE(id);
    auto h = m.open(std::string(id));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->pending());
    // Shows that "../x" and "a/b" did not carry the path out of the folder.
    EXPECT_EQ(h->path().parent_path(), folder());
  }
}

TEST_F(CrashBufferManagerTest, ClosingRules) {
  auto m = manager();
  // A title alone is not worth recovering: the file exists while the buffer is open, and
  // close_only removes it because it holds no message.
  auto empty = m.open("e1", "title only", "");
  ASSERT_TRUE(fs::exists(empty->path()));
  EXPECT_TRUE(m.close_only(empty.get()));
  EXPECT_FALSE(fs::exists(empty->path()));
  // A closed handle refuses further work, be it a second close or another message. Its path can
  // still be read.
  EXPECT_FALSE(m.close_only(empty.get()));
  EXPECT_FALSE(m.write_message(empty.get(), "m", "user", "x"));

  auto kept = m.open("k1");
  ASSERT_TRUE(m.write_message(kept.get(), "m", "user", "x"));
  // This buffer has a message, so closing keeps the file on disk for a later recovery.
  EXPECT_TRUE(m.close_only(kept.get()));
  EXPECT_TRUE(fs::exists(kept->path()));
  EXPECT_FALSE(m.update_meta(kept.get(), "a", "b"));
  // Once closed, the handle can no longer be used to delete the file. That is left to purge_path
  // or auto_purge.
  EXPECT_FALSE(m.close_and_delete(kept.get()));

  auto gone = m.open("d1");
  ImageBlock img;
  img.data_uri = png_uri("p");
  ASSERT_TRUE(m.write_message(gone.get(), "m", "user", "x", {}, {img}));
  EXPECT_TRUE(m.close_and_delete(gone.get()));
  EXPECT_FALSE(fs::exists(gone->path()));
  EXPECT_FALSE(fs::exists(crash_buffer_names::image_folder(gone->path())));
}

TEST_F(CrashBufferManagerTest, PicturesAreStoredOncePerContentWithinLimits) {
  auto m = manager();
  auto h = m.open("c1");
  ImageBlock small;
  small.data_uri = png_uri("same bytes");
  ImageBlock jpeg;
  // The stored name contains both hash and extension, so equal bytes under another type make a
  // second file.
  jpeg.data_uri = "data:image/jpeg;base64," + base64_encode("same bytes");  // same content, other type
  ImageBlock big;
  big.data_uri = png_uri(std::string(9 * 1024 * 1024, 'x'));
  ImageBlock broken;
  // A valid prefix with no data behind it. Like the oversized picture, it gives an empty
  // reference, and the message and its other pictures are still written.
  broken.data_uri = "data:image/png;base64,";
  ImageBlock reference_only;
  // A reference without data is trimmed and written as given, with no file stored for it.
  reference_only.img_ref = " key-7 ";
  ASSERT_TRUE(m.write_message(h.get(), "m1", "user", "pictures", {}, {small, jpeg, big, broken, reference_only}));
  ASSERT_TRUE(m.write_message(h.get(), "m2", "user", "again", {}, {small}));
  const auto lines = lines_of(h->path());
  const auto& blocks = lines[0]["image_blocks"];
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0]["img_ref"], sha256_hex("same bytes") + ".png");
  EXPECT_EQ(blocks[1]["img_ref"], sha256_hex("same bytes") + ".jpg");
  EXPECT_EQ(blocks[2]["img_ref"], "");  // above 8 MiB
  EXPECT_EQ(blocks[3]["img_ref"], "");
  EXPECT_EQ(blocks[4]["img_ref"], "key-7");
  EXPECT_EQ(lines[1]["image_blocks"][0]["img_ref"], blocks[0]["img_ref"]);
  // Ten bytes stored as .png and as .jpg make 20. The second message reuses the .png and adds
  // nothing to the total.
  EXPECT_EQ(h->image_bytes(), 2 * std::string("same bytes").size());
  const fs::path images = crash_buffer_names::image_folder(h->path());
  EXPECT_EQ(std::distance(fs::directory_iterator(images), fs::directory_iterator()), 2);
  EXPECT_EQ(slurp(images / (sha256_hex("same bytes") + ".png")), "same bytes");
}

TEST_F(CrashBufferManagerTest, RestoreBringsBackPicturesAndNothingFromOutside) {
  auto m = manager();
  auto h = m.open("c1", "T", "https://u");
  ImageBlock img;
  img.alt = "a";
  img.data_uri = png_uri("PIX");
  ASSERT_EQ(m.write_batch(h.get(), "1:t:2", {message("m1", "user", "hi"), message("m2", "model", "see")}), 2u);
  // Says it is the first of three, which leaves this newer batch incomplete until the other two
  // positions are filled.
  ASSERT_TRUE(m.write_message(h.get(), "m3", "model", "pic", {}, {img}, BatchPosition{"2:t:1", 0, 3}));
  // A hand-made journal line pointing out of the picture folder, and a planted link.
  const fs::path secret = dir_.path() / "secret.png";
  { std::ofstream(secret) << "SECRET"; }
  const fs::path images = crash_buffer_names::image_folder(h->path());
  // The name has the shape of a proper picture name, 64 hex digits and an extension. Only the fact
  // that it is a link can keep its target out of the result.
  const std::string linked = std::string(64, 'b') + ".png";
  fs::create_symlink(secret, images / linked);
  {
    // Appends to the journal behind the manager's back, the way a damaged or altered file might
    // look.
    std::ofstream out(h->path(), std::ios::app);
    out << Json{{"seq", 9},
                {"msg_id", "m4"},
                {"content", "x"},
                {"image_blocks", Json::array({Json{{"img_ref", "../../secret.png"}}, Json{{"img_ref", linked}}})},
                {"batch_id", "2:t:1"},
                {"batch_index", 1},
                {"batch_size", 3}}
               .dump()
        << "\n";
  }
  auto records = m.restore(h->path());
  // Batch 1 is complete (2 of 2); batch 2 is partial (2 of 3): batch 1 wins.
  ASSERT_EQ(records.size(), 3u);
  // The metadata record comes first in the result, followed by the two messages of the complete
  // batch.
  EXPECT_TRUE(is_meta_record(records[0]));
  EXPECT_EQ(records[1]["msg_id"], "m1");

  // Complete batch 2 and restore again: now it wins and its picture comes back as data.
  ASSERT_TRUE(m.write_message(h.get(), "m5", "model", "end", {}, {}, BatchPosition{"2:t:1", 2, 3}));
  records = m.restore(h->path());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1]["image_blocks"][0]["data_uri"], png_uri("PIX"));
  // Both references in the hand-made record are left without data. The record itself is still
  // restored, so a bad reference does not cost the message.
  for (const auto& block : records[2]["image_blocks"]) EXPECT_FALSE(block.contains("data_uri")) << block.dump();
  // Carries the restored record back into a Message, which shows that role, text, alt and picture
  // data survive the round trip.
  const Message restored = message_from_buffer_record(records[1]);
  EXPECT_EQ(restored.role, "model");
  EXPECT_EQ(restored.text, "pic");
  ASSERT_EQ(restored.image_blocks.size(), 1u);
  EXPECT_EQ(restored.image_blocks[0].data_uri, png_uri("PIX"));
  EXPECT_EQ(restored.image_blocks[0].alt, "a");
  const auto meta = buffer_title_and_url(records);
  EXPECT_EQ(meta.title, "T");
  EXPECT_EQ(meta.url, "https://u");
}

TEST_F(CrashBufferManagerTest, NothingOutsideTheFolderIsReadOrDeleted) {
  auto m = manager();
  auto h = m.open("c1");
  ASSERT_TRUE(m.write_message(h.get(), "m1", "user", "x"));
  const std::string name = h->path().filename().string();
  const fs::path outside = dir_.path() / name;  // a valid name, but not in the folder
  fs::copy_file(h->path(), outside);
  const fs::path wrong_name = folder() / "notes.jsonl";
  fs::copy_file(h->path(), wrong_name);
  const fs::path other_platform = folder() / ("buffer_chatgpt_c1_" + h->start_stamp() + ".jsonl");
  fs::copy_file(h->path(), other_platform);
  // Begins with the folder's path but leaves it through "..", so comparing the leading text of the
  // path would not be enough.
  const fs::path sneaky = folder() / ".." / name;
  for (const fs::path& p : {outside, wrong_name, other_platform, sneaky, fs::path(name)}) {
    SCOPED_TRACE(p.string());
    // Neither call throws for a refused path: purging reports false and restoring gives an empty
    // list.
    EXPECT_FALSE(m.purge_path(p));
    EXPECT_TRUE(m.restore(p).empty());
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(wrong_name));
  EXPECT_TRUE(fs::exists(other_platform));
  // A buffer name that is a link to a file elsewhere is not followed.
  const fs::path link = folder() / "buffer_gemini_link_2025-01-01T000000Z.jsonl";
  // The link's own name is valid and lies in the folder, so the check has to look at the kind of
  // file as well as its name.
  fs::create_symlink(outside, link);
  EXPECT_TRUE(m.restore(link).empty());
  // The one entry is the buffer for c1. The link, the badly named copy and the other edition's
  // copy are all left out.
  EXPECT_EQ(m.scan_orphans().size(), 1u);
  EXPECT_TRUE(m.purge_path(link));  // removes the link only
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(CrashBufferManagerTest, ScanListsThisPlatformsBuffersOldestFirst) {
  auto m = manager();
  fs::create_directories(folder());
  // Writes a small file and backdates it, so the expected order does not depend on how fast the
  // files are created.
  const auto write = [&](const std::string& name, std::chrono::hours older) {
    const fs::path p = folder() / name;
    std::ofstream(p) << "{}\n";
    age(p, older);
    return p;
  };
  const auto newer = write("buffer_gemini_b_2025-01-02T000000Z.jsonl", std::chrono::hours(1));
  // Created second but five hours old, so it must be listed before the file that is one hour old.
  // It also shows that placeholder buffers are listed and marked as pending.
  const auto older = write("buffer_gemini_pending-ab12_2025-01-01T000000Z.jsonl", std::chrono::hours(5));
  write("buffer_chatgpt_c_2025-01-01T000000Z.jsonl", std::chrono::hours(9));
  // The extra underscore gives the name one field too many, so it does not parse as a buffer of
  // this edition.
  write("buffer_gemini_c_d_2025-01-01T000000Z.jsonl", std::chrono::hours(9));
  write("notes.txt", std::chrono::hours(9));
  // A directory with a perfectly valid buffer name must not be listed, as only regular files can
  // be restored.
  fs::create_directory(folder() / "buffer_gemini_dir_2025-01-01T000000Z.jsonl");
  const auto found = m.scan_orphans();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, older);
  EXPECT_TRUE(found[0].pending);
  EXPECT_EQ(found[0].conversation_id, "pending-ab12");
  EXPECT_EQ(found[0].start_stamp, "2025-01-01T000000Z");
  EXPECT_EQ(found[0].edition, "gemini");
  EXPECT_EQ(found[1].path, newer);
  EXPECT_FALSE(found[1].pending);
}

TEST_F(CrashBufferManagerTest, AutoPurgeDeletesOnlyOrphansPastTheAge) {
  fs::create_directories(folder());
  const auto write = [&](const std::string& name, int days_old) {
    const fs::path p = folder() / name;
    std::ofstream(p) << "{}\n";
    age(p, std::chrono::hours(24 * days_old));
    return p;
  };
  const auto eight = write("buffer_gemini_a_2025-01-01T000000Z.jsonl", 8);
  // The picture folder has to go together with its journal, or it would be left behind without an
  // owner.
  fs::create_directories(crash_buffer_names::image_folder(eight));
  const auto six = write("buffer_gemini_b_2025-01-01T000000Z.jsonl", 6);
  // The oldest file of all, but it belongs to another edition, so this manager must leave it
  // alone.
  const auto foreign = write("buffer_chatgpt_c_2025-01-01T000000Z.jsonl", 30);
  // No limit and a limit of 0 both mean that nothing is purged. Zero must not be read as "older
  // than now", which would remove every buffer.
  EXPECT_EQ(manager(true, std::nullopt).auto_purge(), 0);
  EXPECT_EQ(manager(true, 0).auto_purge(), 0);
  EXPECT_TRUE(fs::exists(eight));
  // With a limit of 7 days the file of 8 days goes and the one of 6 stays. The result counts
  // buffers, so the picture folder removed with it does not raise it to 2.
  EXPECT_EQ(manager(true, 7).auto_purge(), 1);
  EXPECT_FALSE(fs::exists(eight));
  EXPECT_FALSE(fs::exists(crash_buffer_names::image_folder(eight)));
  EXPECT_TRUE(fs::exists(six));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(logged("crash_buffer auto-purged old buffers"));
  // Two billion days are about 1.7e14 seconds, more than a 64-bit count of nanoseconds can hold.
  // The cutoff must not wrap round and take the remaining file for an old one.
  EXPECT_EQ(manager(true, 2000000000).auto_purge(), 0);
}

TEST_F(CrashBufferManagerTest, FolderAndFilesAreOwnerOnly) {
  fs::create_directories(folder());
  // The folder starts out open to everybody, so the test shows that existing permissions are
  // tightened and not only those of a newly made folder.
  fs::permissions(folder(), fs::perms::all);
  auto m = manager();
  ImageBlock img;
  img.data_uri = png_uri("p");
  auto h = m.open("c1");
  ASSERT_TRUE(m.write_message(h.get(), "m", "user", "x", {}, {img}));
  const auto mode = [](const fs::path& p) {
    // Zero-initialised, so a failed stat yields mode 0 and the comparison fails instead of reading
    // leftover memory.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and keeps the owner, group and other permissions.
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(folder()), 0700u);
  EXPECT_EQ(mode(h->path()), 0600u);
  const fs::path images = crash_buffer_names::image_folder(h->path());
  EXPECT_EQ(mode(images), 0700u);
  EXPECT_EQ(mode(images / (sha256_hex("p") + ".png")), 0600u);
}

TEST_F(CrashBufferManagerTest, BatchesAreNumberedWithoutBlankMessagesAndRepeatsAreSkipped) {
  auto m = manager();
  auto h = m.open("c1");
  const std::vector<Message> snapshot{message(std::nullopt, "user", "q"), message("x", "model", "  "),
                                      message(std::nullopt, "model", "a")};
  // The blank message is dropped before numbering. The batch therefore has size 2 with positions 0
  // and 1, and can count as complete on restore.
  EXPECT_EQ(m.write_batch(h.get(), "1:t:3", snapshot), 2u);
  // Batch records are normally written even when unchanged, but a snapshot that brings nothing new
  // at all is skipped as a whole.
  EXPECT_EQ(m.write_batch(h.get(), "2:t:3", snapshot), 0u);  // nothing new
  auto grown = snapshot;
  grown.push_back(message(std::nullopt, "user", "q2"));
  // One new message causes the whole snapshot to be written again, so that this batch is complete
  // by itself: 2 earlier lines and 3 new ones make 5.
  EXPECT_EQ(m.write_batch(h.get(), "3:t:4", grown), 3u);
  const auto lines = lines_of(h->path());
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["seq"], i + 1);
  EXPECT_EQ(lines[0]["batch_size"], 2);
  EXPECT_EQ(lines[1]["batch_index"], 1);
  // The number runs across roles: "q" took 0 and "a" takes 1. The blank message between them used
  // none.
  EXPECT_EQ(lines[1]["msg_id"], "synth-model-1-" + sha256_hex("a").substr(0, 16));
  EXPECT_EQ(lines[2]["msg_id"], lines[0]["msg_id"]);  // the counter restarts with each snapshot
  const auto records = m.restore(h->path());
  // Neither title nor URL was given, so there is no metadata record, and the three entries are the
  // messages of the last complete batch.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["content"], "q2");
}

TEST_F(CrashBufferManagerTest, IllFormedTextIsWrittenAsReplacementCharacters) {
  auto m = manager();
  auto h = m.open("c1", "bad \xff title", "");
  // Both the id and the text end in a byte that is not valid UTF-8 by itself. The write still
  // succeeds instead of losing the message.
  ASSERT_TRUE(m.write_message(h.get(), "m\xc3", "user", "caf\xe9"));
  const auto lines = lines_of(h->path());  // parses: the file is valid UTF-8
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["content"], "caf\xef\xbf\xbd");
  // The hash is taken after the replacement, so it matches the content that a reader finds in the
  // file.
  EXPECT_EQ(lines[1]["content_hash"], "sha256:" + sha256_hex("caf\xef\xbf\xbd"));
}

TEST_F(CrashBufferManagerTest, LongJournalsAreCompactedWithoutChangingWhatRestores) {
  auto m = manager();
  // Lowers the threshold so that a short test reaches it. One snapshot holds about 8000 characters
  // of text, so a few polls are enough.
  m.set_compaction_bytes(32 * 1024);
  auto h = m.open("c1", "First title", "https://u/1");
  m.update_meta(h.get(), "", "https://u/2");  // an empty title does not erase the first
  std::vector<Message> snapshot;
  for (int i = 0; i < 20; ++i) snapshot.push_back(message("m" + std::to_string(i), "user", std::string(400, 'a' + i)));
  for (int poll = 0; poll < 60; ++poll) {
    // One changed message makes the whole snapshot count as new, so each poll appends all 20
    // records.
    snapshot.back().text += "+";  // the last answer keeps streaming
    ASSERT_EQ(m.write_batch(h.get(), std::to_string(poll), snapshot), snapshot.size());
  }
  EXPECT_TRUE(logged("crash_buffer compacted"));
  // Without compaction the 60 polls would leave at least 480000 bytes of message text, far above
  // this bound of 131072.
  EXPECT_LT(fs::file_size(h->path()), 4u * 32 * 1024);
  // A smaller snapshot afterwards (a page that lost messages) does not replace the larger one.
  std::vector<Message> shrunk(snapshot.begin(), snapshot.begin() + 5);
  for (int poll = 0; poll < 40; ++poll) {
    shrunk.back().text += "-";
    // These smaller batches are complete and newer, and they are written in full. Restore must
    // still prefer the batch with 20 messages.
    ASSERT_EQ(m.write_batch(h.get(), "s" + std::to_string(poll), shrunk), shrunk.size());
  }
  const auto records = m.restore(h->path());
  // One metadata record and the 20 messages of the larger snapshot, with the last answer in its
  // final, longest form.
  ASSERT_EQ(records.size(), 1u + snapshot.size());
  EXPECT_EQ(records.back()["content"], snapshot.back().text);
  const auto meta = buffer_title_and_url(records);
  // Title and URL come from different metadata updates, so compaction must keep the latest
  // non-empty value of each and not simply the last line.
  EXPECT_EQ(meta.title, "First title");
  EXPECT_EQ(meta.url, "https://u/2");
  EXPECT_EQ(m.scan_orphans().size(), 1u);  // no temporary file is listed
  EXPECT_TRUE(m.close_and_delete(h.get()));
  // Nothing may remain after the delete, including anything that compaction wrote beside the
  // journal.
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST(CrashBufferSettings, AutoDeleteDaysAcceptOnlyPositiveWholeNumbers) {
  // The type counts as well as the value: true, 7.0 and "7" are refused although each could be
  // converted to a number. A whole number too large for an int, here 2 to the power of 63, is
  // capped at 100001 instead of wrapping to a negative value.
  const std::pair<Json, std::optional<int>> cases[] = {{Json(7), 7},
                                                       {Json(1), 1},
                                                       {Json(0), std::nullopt},
                                                       {Json(-3), std::nullopt},
                                                       {Json(true), std::nullopt},
                                                       {Json(7.0), std::nullopt},
                                                       {Json("7"), std::nullopt},
                                                       {Json(nullptr), std::nullopt},
                                                       {Json(std::uint64_t{1} << 63), 100001}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(auto_delete_days_from_setting(value), expected) << value.dump();
}

TEST(CrashBufferSettings, BuildersUseTheDataFolder) {
  quillet::testing::ScopedDataHome home;
  // The relative folder is resolved against the data home, which ScopedDataHome points at a
  // temporary place for this test.
  const auto pipeline = build_crash_buffer_manager("gemini", fs::path("Gemini_Quillet") / "buffer");
  EXPECT_EQ(pipeline.folder(), home.root() / "Gemini_Quillet" / "buffer");
  EXPECT_EQ(pipeline.edition(), "gemini");
  EXPECT_FALSE(pipeline.enabled());  // the default
  // Building a disabled manager must leave no trace on disk.
  EXPECT_FALSE(fs::exists(pipeline.folder()));

  update_settings(Json{{"CRASH_BUFFER_ENABLED", true}, {"CRASH_BUFFER_AUTO_DELETE_DAYS", 7}});
  const auto enabled = build_crash_buffer_manager("gemini", fs::path("Gemini_Quillet") / "buffer");
  EXPECT_TRUE(enabled.enabled());
  EXPECT_EQ(enabled.auto_delete_days(), 7);
  EXPECT_TRUE(fs::is_directory(enabled.folder()));
  // Removed so that the last check shows the recovery manager creating the folder itself. This
  // works because the folder is still empty.
  fs::remove(enabled.folder());

  // The given name keeps its capital letter in the folder, while the edition used in file names is
  // lower case.
  const auto recovery = build_recovery_buffer_manager("Gemini");
  EXPECT_EQ(recovery.folder(), home.root() / "Gemini_Quillet" / "buffer");
  EXPECT_EQ(recovery.edition(), "gemini");
  EXPECT_TRUE(recovery.enabled());
  EXPECT_TRUE(fs::is_directory(recovery.folder()));
}

TEST(CrashBufferRecords, MessageViewOfOddRecords) {
  // Wrong types fall back to empty values instead of throwing: the number as content gives an
  // empty text, the string as code blocks gives none, and the entry 1 among the pictures is
  // dropped while the object after it is kept.
  const Message m = message_from_buffer_record(Json::parse(R"({"role":"","content":5,"code_blocks":"no",
                                                               "image_blocks":[1,{"alt":"x"}]})"));
  EXPECT_EQ(m.role, "message");
  EXPECT_EQ(m.text, "");
  EXPECT_TRUE(m.code_blocks.empty());
  ASSERT_EQ(m.image_blocks.size(), 1u);
  EXPECT_EQ(m.image_blocks[0].alt, "x");
  // The latest non-empty value wins for each field separately. The second record updates the URL
  // to u2 but its empty title leaves "A" in place, and the third is ignored because it lacks the
  // _meta mark.
  const auto meta = buffer_title_and_url({Json::parse(R"({"_meta":true,"title":"A","url":"u1"})"),
                                          Json::parse(R"({"_meta":true,"title":"","url":"u2"})"),
                                          Json::parse(R"({"title":"not meta"})")});
  EXPECT_EQ(meta.title, "A");
  EXPECT_EQ(meta.url, "u2");
}

}  // namespace
}  // namespace quillet
