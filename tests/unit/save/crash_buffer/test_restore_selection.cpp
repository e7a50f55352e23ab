/*
 * Feeds journals built in memory to select_records and checks which records a restore would bring
 * back. Small builders write one JSON record per line, and restored() turns the selection into
 * short labels that a table can compare. Once a journal holds a batch, one batch is restored and
 * records outside it are left out; without batches, the latest record of each message id is kept.
 * Damaged lines are counted and passed over, so they must not disturb the records around them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/save/crash_buffer/buffer_restore.h"

namespace quillet {
namespace {

using crash_buffer_restore::select_records;

std::string batch_line(const std::string& batch, long long index, long long size, const std::string& id = "") {
  // Without an explicit id the record gets one from batch and index, such as A-0, so records of
  // different batches do not share ids.
  Json j{{"seq", 1},
         {"msg_id", id.empty() ? batch + "-" + std::to_string(index) : id},
         {"content", "x"},
         {"batch_id", batch},
         {"batch_index", index},
         {"batch_size", size}};
  return j.dump() + "\n";
}
std::string plain_line(const std::string& id, const std::string& content) {
  return Json{{"msg_id", id}, {"content", content}}.dump() + "\n";
}

// "A:0" etc.: the batch id and index of each restored message record, meta records as "meta".
std::vector<std::string> restored(const std::string& journal, std::size_t* skipped = nullptr) {
  std::istringstream in(journal);
  auto selection = select_records(in);
  // The count is handed out only on request; most tests care just for the records.
  if (skipped) *skipped = selection.skipped_lines;
  std::vector<std::string> out;
  for (const auto& r : selection.records) {
    // Meta records are tested first because they carry neither a batch id nor a message id to
    // build a label from.
    if (r.contains("_meta")) {
      out.push_back("meta");
    } else if (r.contains("batch_id")) {
      out.push_back(r["batch_id"].get<std::string>() + ":" + std::to_string(r["batch_index"].get<long long>()));
    } else {
      out.push_back(r["msg_id"].get<std::string>() + "=" + r["content"].get<std::string>());
    }
  }
  return out;
}

std::string batch(const std::string& id, int size, std::initializer_list<int> indexes) {
  std::string out;
  // Indexes are written in the order given and may have gaps, which is how the tests make partial
  // and shuffled batches.
  for (int i : indexes) out += batch_line(id, i, size);
  return out;
}

TEST(CrashBufferRestoreSelection, ChoosesTheBatch) {
  struct Case {
    const char* what;
    std::string journal;
    std::vector<std::string> expected;
  };
  const std::string meta = R"({"_meta":true,"ts":"t","title":"T","url":"u"})"
                           "\n";
  // Complete batches beat partial ones, then more records win, then the later batch. A of size 2
  // with indexes 0 and 5 has two records but lacks index 1, so it is partial and beats B only by
  // two records to one. In the last row A counts as size 2 and is complete; taken as size 1, its
  // index 1 would lie outside and the complete B would win.
  const Case cases[] = {
      {"complete A before partial B restores A",
       batch("A", 3, {0, 1, 2}) + batch("B", 5, {0, 1, 2, 3}),
       {"A:0", "A:1", "A:2"}},
      {"two complete batches of equal size restore the later",
       batch("A", 2, {0, 1}) + batch("B", 2, {0, 1}),
       {"B:0", "B:1"}},
      {"the larger complete batch wins over a later smaller one",
       batch("A", 3, {0, 1, 2}) + batch("B", 2, {0, 1}),
       {"A:0", "A:1", "A:2"}},
      {"without a complete batch the partial with most records wins",
       batch("A", 5, {0, 1, 2}) + batch("B", 5, {0, 1}),
       {"A:0", "A:1", "A:2"}},
      {"partial ties go to the later", batch("A", 5, {0, 1}) + batch("B", 5, {3, 4}), {"B:3", "B:4"}},
      {"recency is the line of the latest record",
       batch("A", 2, {0}) + batch("B", 2, {0, 1}) + batch("A", 2, {1}),
       {"A:0", "A:1"}},
      {"records come in index order", batch("A", 3, {2, 0, 1}), {"A:0", "A:1", "A:2"}},
      {"meta records come first in file order", meta + batch("A", 1, {0}) + meta, {"meta", "meta", "A:0"}},
      {"records outside batches are ignored once a batch exists",
       plain_line("m1", "a") + batch("A", 1, {0}) + plain_line("m2", "b"),
       {"A:0"}},
      {"size 0 is never complete", batch("A", 0, {0}) + batch("B", 2, {0, 1}), {"B:0", "B:1"}},
      {"indexes past the size make it partial", batch("A", 2, {0, 5}) + batch("B", 3, {0}), {"A:0", "A:5"}},
      {"the largest size seen counts",
       batch_line("A", 0, 1) + batch_line("A", 1, 2) + batch("B", 1, {0}),
       {"A:0", "A:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(restored(c.journal), c.expected);
  }
}

TEST(CrashBufferRestoreSelection, DuplicateIndexesKeepTheLaterRecord) {
  // Three lines fill two indexes: the second record for index 0 replaces the first, and the batch
  // still counts as complete with two records.
  std::istringstream in(batch_line("A", 0, 2, "first") + batch_line("A", 0, 2, "second") + batch_line("A", 1, 2));
  const auto selection = select_records(in);
  ASSERT_EQ(selection.records.size(), 2u);
  EXPECT_EQ(selection.records[0]["msg_id"], "second");
}

TEST(CrashBufferRestoreSelection, RecordsWithoutBatchesKeepTheLatestPerIdInFirstOrder) {
  // m1 keeps its first place in the order but takes the content of its last record.
  EXPECT_EQ(restored(plain_line("m1", "a") + plain_line("m2", "b") + plain_line("m1", "a2")),
            (std::vector<std::string>{"m1=a2", "m2=b"}));
}

TEST(CrashBufferRestoreSelection, BadLinesAreSkippedAndCounted) {
  struct Case {
    const char* what;
    std::string line;
    std::size_t skipped;
  };
  // The batch rows have no message id, so a bad index or size leaves nothing to fall back on. Were
  // one accepted as a batch record, m1 and m2 would vanish from the result as records outside a
  // batch. 1e400 is beyond the range of a double. Blank lines are not damage and stay out of the
  // count.
  const Case cases[] = {
      {"cut in half", R"({"msg_id":"m9","content":"hal)", 1},
      {"ill-formed UTF-8", "{\"msg_id\":\"m9\",\"content\":\"\xff\xfe\"}", 1},
      {"array", R"([1,2,3])", 1},
      {"string", R"("text")", 1},
      {"number", "42", 1},
      {"null", "null", 1},
      {"object without msg_id", R"({"content":"x"})", 1},
      {"empty msg_id", R"({"msg_id":"","content":"x"})", 1},
      {"msg_id not text", R"({"msg_id":7,"content":"x"})", 1},
      {"blank line", "   \t", 0},
      {"negative index without id", R"({"batch_id":"Z","batch_index":-1,"batch_size":2})", 1},
      {"huge size without id", R"({"batch_id":"Z","batch_index":0,"batch_size":1e400})", 1},
      {"fractional index without id", R"({"batch_id":"Z","batch_index":0.5,"batch_size":2})", 1},
      {"boolean index without id", R"({"batch_id":"Z","batch_index":true,"batch_size":2})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t skipped = 0;
    // Good records stand on both sides of the bad line, so the test also proves that reading goes
    // on after it.
    const auto out = restored(plain_line("m1", "a") + c.line + "\n" + plain_line("m2", "b"), &skipped);
    EXPECT_EQ(out, (std::vector<std::string>{"m1=a", "m2=b"}));
    EXPECT_EQ(skipped, c.skipped);
  }
}

TEST(CrashBufferRestoreSelection, HugeWholeNumbersAreNeutral) {
  // A size that can never be filled makes the group partial and allocates nothing by size.
  const std::string journal = batch("A", 2, {0, 1}) + batch_line("B", 0, 9223372036854775807LL) +
                              R"({"msg_id":"q","batch_id":"C","batch_index":18446744073709551615,"batch_size":1})"
                              "\n";
  EXPECT_EQ(restored(journal), (std::vector<std::string>{"A:0", "A:1"}));
}

TEST(CrashBufferRestoreSelection, LastLineCutShortKeepsEverythingBefore) {
  std::string journal = batch("A", 2, {0, 1});
  // Half of the record lacks its closing brace, so it cannot parse and counts as one skipped line.
  const std::string cut = batch_line("B", 0, 2);
  journal += cut.substr(0, cut.size() / 2);  // no line feed: the writer died mid-record
  std::size_t skipped = 0;
  EXPECT_EQ(restored(journal, &skipped), (std::vector<std::string>{"A:0", "A:1"}));
  EXPECT_EQ(skipped, 1u);
}

TEST(CrashBufferRestoreSelection, EmptyJournalGivesNothing) { EXPECT_TRUE(restored("").empty()); }

}  // namespace
}  // namespace quillet
