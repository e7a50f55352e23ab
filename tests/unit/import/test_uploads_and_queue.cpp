/*
 * Checks the path a dropped file takes: its name is cleaned, begin() hands out an id and a file
 * path, chunk() adds bytes and end() closes the upload. Failures are read from the returned
 * Status, and the disk is then inspected to see what was kept or removed. Each upload test works
 * in its own TempDir, so the tests share no files. The last two tests drive MainThreadQueue, where
 * submit() leaves a call for whichever thread runs pump() and waits up to the given time for its
 * result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/import/main_thread_queue.h"
#include "core/import/upload_store.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UploadNames, DroppedNamesAreCleaned) {
  struct Case {
    const char* given;
    const char* cleaned;
  };
  // Both slash styles end a folder part, so only the last part of a path is kept. A name with
  // nothing usable left, such as " .. " or an empty one, becomes "dropped".
  const Case cases[] = {
      {"..\\..\\evil?.zip", "evil.zip"},   {"/tmp/a/b.zip", "b.zip"}, {" .. ", "dropped"}, {"", "dropped"},
      {"a<b>c:d\"e|f*.zip", "abcdef.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_upload_name(c.given), c.cleaned) << c.given;
  // An overlong name is cut, not refused: 300 characters come back as 120.
  EXPECT_EQ(clean_upload_name(std::string(300, 'n')).size(), 120u);
}

TEST(Uploads, ChunksMustArriveInOrderAndNeverExceedTheAnnouncedSize) {
  testing::TempDir dir;
  UploadStore store(dir.path() / "up");
  const auto begun = store.begin("x.zip", 6);
  ASSERT_EQ(begun.status, UploadStore::Status::ok);
  EXPECT_EQ(begun.upload_id.size(), 32u);
  EXPECT_EQ(store.chunk(begun.upload_id, 0, "abc").received, 3u);
  // Three bytes are already in, so offset 0 no longer fits. The mismatch leaves the upload open:
  // the later chunk at offset 3 is refused for its size, not for its offset or id.
  EXPECT_EQ(store.chunk(begun.upload_id, 0, "abc").status, UploadStore::Status::offset_mismatch);
  EXPECT_EQ(store.chunk("nope", std::nullopt, "x").status, UploadStore::Status::not_found);
  // 3 + 4 = 7 bytes exceed the announced 6. This refusal ends the upload, so its file is gone and
  // end() no longer knows the id.
  EXPECT_EQ(store.chunk(begun.upload_id, 3, "defg").status, UploadStore::Status::too_large);
  EXPECT_FALSE(fs::exists(begun.path));
  EXPECT_EQ(store.end(begun.upload_id).status, UploadStore::Status::not_found);

  const auto short_one = store.begin("s.zip", 10);
  // With std::nullopt the chunk carries no offset to compare. Only 3 of the 10 announced bytes
  // arrive, so end() reports incomplete and the partial file is removed.
  store.chunk(short_one.upload_id, std::nullopt, "abc");
  EXPECT_EQ(store.end(short_one.upload_id).status, UploadStore::Status::incomplete);
  EXPECT_FALSE(fs::exists(short_one.path));

  // A size of 0 means the length was not announced, so end() has no total to hold the bytes
  // against.
  const auto unannounced = store.begin("u.zip", 0);
  store.chunk(unannounced.upload_id, std::nullopt, "whatever");
  const auto ended = store.end(unannounced.upload_id);
  EXPECT_EQ(ended.status, UploadStore::Status::ok);
  EXPECT_EQ(testing::slurp(ended.path), "whatever");
  EXPECT_EQ((fs::status(dir.path() / "up").permissions() & fs::perms::group_all), fs::perms::none);
}

TEST(Uploads, StaleFilesAreSwept) {
  testing::TempDir dir;
  UploadStore store(dir.path() / "up");
  const auto fresh = store.begin("fresh.zip", 0);
  const auto old = store.begin("old.zip", 0);
  // Age is judged by the last write time, so moving it back 25 hours puts this file past the 24
  // hour limit.
  fs::last_write_time(old.path, fs::file_time_type::clock::now() - 25h);
  store.sweep_stale(24h);
  EXPECT_TRUE(fs::exists(fresh.path));
  EXPECT_FALSE(fs::exists(old.path));
}

TEST(Uploads, AFolderPutInPlaceAsALinkIsNeitherUsedNorSweptThrough) {
  testing::TempDir dir;
  const fs::path victim = dir.path() / "victim";
  fs::create_directories(victim / "old_folder");
  testing::write_text(victim / "old.txt", "keep");
  fs::last_write_time(victim / "old.txt", fs::file_time_type::clock::now() - 48h);
  fs::last_write_time(victim / "old_folder", fs::file_time_type::clock::now() - 48h);
  // The link takes the store's folder name before the store exists. begin() must fail, and the
  // sweep must leave the 48 hour old entries behind the link alone.
  fs::create_directory_symlink(victim, dir.path() / "up");
  UploadStore store(dir.path() / "up");
  EXPECT_EQ(store.begin("x.zip", 3).status, UploadStore::Status::failed);
  store.sweep_stale(24h);
  EXPECT_EQ(testing::slurp(victim / "old.txt"), "keep");
  EXPECT_TRUE(fs::exists(victim / "old_folder"));
  // Exactly the two entries made above remain, so begin() left no new file in the link's target
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 2);
}

TEST(Uploads, TheSweepRemovesLinksInsideTheFolderNotWhatTheyPointTo) {
  testing::TempDir dir;
  UploadStore store(dir.path() / "up");
  ASSERT_EQ(store.begin("x.zip", 0).status, UploadStore::Status::ok);  // makes the private folder
  testing::write_text(dir.path() / "elsewhere.txt", "keep");
  // The link is brand new, yet the 24 hour sweep still removes it: links go whatever their age.
  fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "up" / "link.txt");
  store.sweep_stale(24h);
  // symlink_status() looks at the link itself. Following it would report on the target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "up" / "link.txt")));
  EXPECT_EQ(testing::slurp(dir.path() / "elsewhere.txt"), "keep");
}

TEST(Uploads, CountAndTotalSizeAreCappedAndNothingOutlivesTheStore) {
  testing::TempDir dir;
  std::vector<fs::path> made;
  {
    // The limits are two files and 100 bytes in total.
    UploadStore store(dir.path() / "up", UploadLimits{2, 100});
    EXPECT_EQ(store.begin("big.zip", 101).status, UploadStore::Status::too_many);
    const auto first = store.begin("a.zip", 60);
    ASSERT_EQ(first.status, UploadStore::Status::ok);
    EXPECT_EQ(store.begin("b.zip", 41).status, UploadStore::Status::too_many);  // 60 + 41 > 100
    const auto unannounced = store.begin("c.zip", 0);
    ASSERT_EQ(unannounced.status, UploadStore::Status::ok);
    // An unannounced upload passes begin() and is measured as bytes arrive: 60 reserved + 41 = 101
    // > 100. Its removal frees the slot that d.zip takes next.
    EXPECT_EQ(store.chunk(unannounced.upload_id, std::nullopt, std::string(41, 'c')).status,
              UploadStore::Status::too_large);
    EXPECT_FALSE(fs::exists(unannounced.path));
    const auto second = store.begin("d.zip", 0);
    ASSERT_EQ(second.status, UploadStore::Status::ok);
    EXPECT_EQ(store.begin("e.zip", 0).status, UploadStore::Status::too_many);  // two files kept
    store.chunk(first.upload_id, std::nullopt, std::string(60, 'a'));
    ASSERT_EQ(store.end(first.upload_id).status, UploadStore::Status::ok);
    // One upload is finished and the other still open; the store's destructor has to delete both.
    made = {first.path, second.path};
    for (const fs::path& p : made) EXPECT_TRUE(fs::exists(p));
  }
  for (const fs::path& p : made) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST(Uploads, AnArchiveIsShownUnderTheNameItWasDroppedWith) {
  EXPECT_EQ(archive_display_name("/x/0123456789abcdef0123456789abcdef_takeout-2025.zip"), "takeout-2025.zip");
  EXPECT_EQ(archive_display_name("/x/takeout-2025.zip"), "takeout-2025.zip");
  // Only a prefix of 32 hex digits and an underscore, the length of an upload id, is stripped.
  // Four digits count as part of the name.
  EXPECT_EQ(archive_display_name("/x/0123_takeout.zip"), "0123_takeout.zip");
}

TEST(MainThreadQueue, CallsRunWhenPumpedAtMostFourAtATime) {
  MainThreadQueue queue;
  int ran = 0;
  // A wait of 0ms lets submit() return at once, so one thread can queue all six calls and then
  // pump them as 4 + 2.
  for (int i = 0; i < 6; ++i) queue.submit([&]() -> std::any { return ++ran; }, 0ms);
  EXPECT_EQ(queue.pump(), 4);
  EXPECT_EQ(queue.pump(), 2);
  EXPECT_EQ(ran, 6);
}

TEST(MainThreadQueue, WaiterGetsTheResultOrNothingOnFailureAndTimeout) {
  MainThreadQueue queue;
  std::atomic<bool> stop{false};
  std::thread main_thread([&] {
    while (!stop) {
      queue.pump();
      std::this_thread::sleep_for(5ms);
    }
  });
  auto value = queue.submit([]() -> std::any { return std::string("chosen"); }, 5s);
  ASSERT_TRUE(value);
  EXPECT_EQ(std::any_cast<std::string>(*value), "chosen");
  // The exception must stay inside pump(): escaping the thread's function would end the program.
  // The waiter just gets an empty result.
  EXPECT_FALSE(queue.submit([]() -> std::any { throw std::runtime_error("no window"); }, 5s));
  stop = true;
  main_thread.join();

  // Nobody pumps: the waiter gives up, the call stays queued and still runs later.
  int late = 0;
  EXPECT_FALSE(queue.submit([&]() -> std::any { return ++late; }, 50ms));
  EXPECT_EQ(queue.pump(), 1);
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace quillet
