/*
 * Exercises the record of conversations already imported: when one counts as saved, and how the
 * store on disk copes with several save roots, older records, damage, threads and killed writers.
 * The tests write through `record_saved_conversation`, or through `load_ledger`, `ledger_record`
 * and `save_ledger`, and mostly load the store again to see what was kept. Records are keyed by
 * service and conversation id, such as gemini:abc, within one save root. `ledger_has` also looks
 * at the disk, so its answer can change while the ledger stays the same.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <thread>

#include "common/file_io.h"
#include "core/import/import_ledger.h"
#include "core/import/vendor_reader.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class Ledger : public ::testing::Test {
 protected:
  // Makes a real file under `root`, with its parent folders, because a record counts only while a
  // file of it can be found.
  fs::path file(const std::string& name, const std::string& data = "x") {
    const fs::path p = root / name;
    fs::create_directories(p.parent_path());
    testing::write_text(p, data);
    return p;
  }
  testing::TempDir dir;
  fs::path root = dir.path() / "Saves";
  fs::path store = dir.path() / "data" / "import_index.json";
};

TEST_F(Ledger, ASavedConversationCountsWhileOneOfItsFilesExists) {
  const fs::path html = file("html/a.html"), pdf = file("pdf/a.pdf");
  // The service has a capital and the id has spaces around it, yet the lookups below use "gemini"
  // and "abc": both are normalised before they become a key.
  ASSERT_TRUE(record_saved_conversation(root, "Gemini", " abc ", "a", {html, pdf}, store));
  ImportLedger ledger = load_ledger(root, store);
  EXPECT_TRUE(ledger_has(&ledger, "gemini", "abc"));
  fs::remove(html);
  EXPECT_TRUE(ledger_has(&ledger, "gemini", "abc"));
  fs::remove(pdf);
  EXPECT_FALSE(ledger_has(&ledger, "gemini", "abc"));
  // An empty id and a missing ledger are both answered with false, so callers need no check of
  // their own.
  EXPECT_FALSE(ledger_has(&ledger, "gemini", ""));
  EXPECT_FALSE(ledger_has(nullptr, "gemini", "abc"));
}

TEST_F(Ledger, RecordsBelongToOneSaveRootWrittenAnyWay) {
  const fs::path html = file("a.html");
  record_saved_conversation(root, "gemini", "abc", "a", {html}, store);
  // The root was recorded as "Saves". Lower case, a "." and a trailing slash must still lead to
  // the same records.
  ImportLedger same = load_ledger(dir.path() / "saves" / "." / "", store);
  EXPECT_TRUE(ledger_has(&same, "gemini", "abc"));
  ImportLedger other = load_ledger(dir.path() / "elsewhere", store);
  EXPECT_FALSE(ledger_has(&other, "gemini", "abc"));
  // Writing the other root keeps the first root's records.
  ledger_record(&other, "gemini", "zzz", "z", "now", {});
  save_ledger(other);
  ImportLedger again = load_ledger(root, store);
  EXPECT_TRUE(ledger_has(&again, "gemini", "abc"));
}

TEST_F(Ledger, RecordingAgainAppendsNewPathsOnly) {
  ImportLedger ledger = load_ledger(root, store);
  ledger_record(&ledger, "gemini", "abc", "a", "t1", {root / "a.html"});
  // a.html is already known, so only "a (1).html" is added and 2 paths remain, while `base` and
  // `saved_at` take the newer values. None of these files exists: recording does not ask the disk.
  ledger_record(&ledger, "gemini", "abc", "a (1)", "t2", {root / "a.html", root / "a (1).html"});
  const LedgerRecord& r = ledger.entries.at("gemini:abc");
  EXPECT_EQ(r.paths.size(), 2u);
  EXPECT_EQ(r.base, "a (1)");
  EXPECT_EQ(r.saved_at, "t2");
}

TEST_F(Ledger, OldRecordsWithoutPathsMatchByBaseNameAndTheLegacyFileIsMerged) {
  // With no paths in the record, the base name has to match a file in a subfolder, whatever its
  // extension.
  file("md/sub/2025 old title.md");
  testing::write_text(root / ".quillet_import_index.json",
                      R"({"entries": {"gemini:old": {"base": "2025 old title", "saved_at": "x"},
                                      "gemini:gone": {"base": "missing", "saved_at": "x"}}})");
  ImportLedger ledger = load_ledger(root, store);
  EXPECT_TRUE(ledger_has(&ledger, "gemini", "old"));
  EXPECT_FALSE(ledger_has(&ledger, "gemini", "gone"));
  EXPECT_FALSE(fs::exists(root / ".quillet_import_index.json"));
  // The old file is gone by now, so this second load can find the record only if the first one
  // already wrote it to the store.
  ImportLedger reloaded = load_ledger(root, store);
  EXPECT_TRUE(ledger_has(&reloaded, "gemini", "old"));
}

TEST_F(Ledger, AnUnreadableStoreIsKeptAsideNotReplaced) {
  fs::create_directories(store.parent_path());
  testing::write_text(store, "{broken");
  ImportLedger ledger = load_ledger(root, store);
  EXPECT_TRUE(ledger.entries.empty());
  ledger_record(&ledger, "gemini", "abc", "a", "t", {});
  // The store is looked at only after this save. The damaged text must by then be in one file of
  // its own, and the new record in a fresh store.
  ASSERT_TRUE(save_ledger(ledger));
  int aside = 0;
  for (const auto& item : fs::directory_iterator(store.parent_path()))
    if (item.path().filename().string().rfind("import_index.broken-", 0) == 0) {
      ++aside;
      EXPECT_EQ(testing::slurp(item.path()), "{broken");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_NE(testing::slurp(store).find("gemini:abc"), std::string::npos);
}

TEST_F(Ledger, ConcurrentWritersKeepEachOthersRecords) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread adds its own id to the same store. If one wrote back a copy read before
      // another's write, fewer than 8 entries would be left.
      const fs::path p = root / ("f" + std::to_string(i) + ".md");
      record_saved_conversation(root, "gemini", "id" + std::to_string(i), "b", {p}, store);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_ledger(root, store).entries.size(), 8u);
}

#ifndef _WIN32
TEST_F(Ledger, AWriterKilledAtAnyMomentLeavesAReadableStore) {
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop by itself, so it cannot run on into the rest of the test
      // program. Only the kill below ends it.
      for (int i = 0;; ++i)
        record_saved_conversation(root, "gemini", "id" + std::to_string(i), "b", {root / ("f" + std::to_string(i))},
                                  store);
    }
    // The wait grows by 37 ms a round, from 150 to 298 ms, so that the kills land at different
    // points of a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * round));
    kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone before the store is read, and leaves no
    // zombie process.
    waitpid(child, nullptr, 0);
    const auto text = read_file(store);
    ASSERT_TRUE(text) << "round " << round;
    // With exceptions turned off, a half-written store gives a value that is not an object, and
    // the next check reports it with its round.
    const RawJson doc = RawJson::parse(*text, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "round " << round;
    EXPECT_EQ(doc["version"], 2);
  }
  for (const auto& item : fs::directory_iterator(store.parent_path()))
    EXPECT_EQ(item.path().filename().string().find("broken"), std::string::npos);
}
#endif

TEST(LedgerClaims, OnlyOneSaveOfAConversationAtATime) {
  LedgerClaim first("root", "gemini:a");
  EXPECT_TRUE(first.claimed());
  {
    LedgerClaim second("root", "gemini:a");
    EXPECT_FALSE(second.claimed());
    LedgerClaim other("root", "gemini:b");
    EXPECT_TRUE(other.claimed());
  }
  // `first` is still alive and still holds the claim. The refused `second` has been destroyed by
  // now, and that must not have released it.
  EXPECT_FALSE(LedgerClaim("root", "gemini:a").claimed());
}

}  // namespace
}  // namespace quillet
