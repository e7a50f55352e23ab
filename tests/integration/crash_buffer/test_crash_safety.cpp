// The journal under the failures it exists for: a process killed at any moment, and a disk
// that refuses to take more bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using quillet::testing::slurp;
using quillet::testing::TempDir;

// The payload is 3003 bytes, which base64 turns into 4004 characters without padding. It is built
// before any fork, so writer and reader hold the same bytes and the picture can be compared whole.
const std::string picture_uri = "data:image/png;base64," + base64_encode(std::string(3000, '\x7f') + "end");

// Message i of every snapshot; long enough that a kill often lands inside a write.
Message snapshot_message(int i) {
  // The result depends on `i` alone, so the parent can rebuild what the killed child wrote without
  // being sent the text.
  Message m;
  m.msg_id = "m" + std::to_string(i);
  m.role = i % 2 == 0 ? "user" : "model";
  // For i = 25 the tail is 1500 + 925 % 900 = 1525 times 'z'. The text never holds a '+', which
  // leaves that character free to count streaming steps.
  m.text = "message " + std::to_string(i) + " " + std::string(1500 + (i * 37) % 900, static_cast<char>('a' + i % 26));
  if (i == 0) {
    ImageBlock picture;
    picture.alt = "first picture";
    picture.data_uri = picture_uri;
    m.image_blocks.push_back(picture);
  }
  return m;
}

// Sent through the pipe as raw bytes between two copies of one process, so the layout agrees. At
// 12 bytes it is far below PIPE_BUF, so the kill cannot leave half a report.
struct Report {
  std::int32_t batch_size = 0;    // the snapshot's message count
  std::int32_t records_done = 0;  // how many of its records were reported written
  std::int32_t stream_marks = 0;  // how far the last message had streamed in
};

// Runs that stream the last answer (equal-sized snapshots pile up) and compact early.
bool streams_and_compacts(int run) { return run % 4 == 2; }

// The child: a realtime capture that grows by one message per poll, journaled until killed.
[[noreturn]] void journal_until_killed(const fs::path& folder, int run, int write_fd) {
  BufferManager manager("gemini", folder, true);
  if (streams_and_compacts(run)) manager.set_compaction_bytes(16 * 1024);  // kills land in compactions too
  const bool pending = run % 3 == 0;
  auto handle = manager.open(pending ? std::nullopt : std::optional<std::string>("conv-" + std::to_string(run)),
                             "Run " + std::to_string(run), "https://gemini.example/app/" + std::to_string(run));
  if (!handle) _exit(3);
  // Streaming runs (2, 6, 10 and so on) are even, so they go through `write_batch`; the odd runs
  // write and report record by record.
  const bool per_record = run % 2 == 1;
  std::vector<Message> snapshot;
  int marks = 0;
  for (int poll = 1; poll <= 1200; ++poll) {
    // In a streaming run a message is added at polls 1, 5, 9 and so on, and the three polls
    // between each append a '+' to it. After poll 8 there are two messages, the second with three
    // marks.
    if (!streams_and_compacts(run) || poll % 4 == 1) {
      snapshot.push_back(snapshot_message(static_cast<int>(snapshot.size())));
      marks = 0;
    } else {
      snapshot.back().text += "+";
      ++marks;
    }
    const int size = static_cast<int>(snapshot.size());
    // A pending journal gets its id once it holds four messages. In a streaming run the size stays
    // 4 from poll 13 to 16, so the same rename is asked for four times and has to succeed each
    // time.
    if (pending && size == 4 && !manager.rename_to_real(handle.get(), "real-" + std::to_string(run))) _exit(4);
    // The poll number keeps batch ids apart even when successive snapshots have the same size.
    const std::string batch_id = std::to_string(poll) + ":2026-01-01T00:00:00Z:" + std::to_string(size);
    if (per_record) {
      handle->reset_synthetic_counter();
      for (int i = 0; i < size; ++i) {
        // The report goes out only after the write has answered true, so the parent's count is a
        // lower bound: a record may be in the file without having been reported.
        if (!manager.write_message(handle.get(), snapshot[i], BatchPosition{batch_id, i, size})) _exit(5);
        const Report r{size, i + 1, marks};
        if (::write(write_fd, &r, sizeof r) != sizeof r) _exit(6);
      }
    } else {
      if (manager.write_batch(handle.get(), batch_id, snapshot) != static_cast<std::size_t>(size)) _exit(5);
      const Report r{size, size, marks};
      if (::write(write_fd, &r, sizeof r) != sizeof r) _exit(6);
    }
  }
  // `_exit` skips the exit handlers and static destructors inherited from the test process. Coming
  // here before the kill makes the parent's WIFSIGNALED check fail.
  _exit(0);
}

// Each run forks a writer, kills it after a random delay and restores its journal with a new
// manager. What comes back must be one whole snapshot, at least as large as the last one fully
// reported.
TEST(CrashBufferCrashSafety, KilledWriterLosesNothingItReportedWritten) {
  TempDir dir;
  // The fixed seed repeats the same delays; where in a write each kill lands still depends on
  // scheduling.
  std::mt19937 random(20261215);
  constexpr int runs = 36;
  int killed_mid_batch = 0;
  int largest_snapshot = 0;
  int compacted = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path folder = dir.path() / ("run" + std::to_string(run)) / "buffer";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      journal_until_killed(folder, run, fds[1]);
    }
    ::close(fds[1]);
    Report last;
    // Waits for the first report, so at least one record is in the journal before the kill.
    ASSERT_EQ(::read(fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    const int max_delay_us = streams_and_compacts(run) ? 150000 : 40000;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_delay_us)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended early with " << WEXITSTATUS(status);
    // Reads what the dead child left in the pipe and keeps the newest report. It ends at end of
    // file because the parent closed its own copy of the write end.
    for (Report r; ::read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);) last = r;
    ::close(fds[0]);
    // The largest snapshot whose every record was reported written.
    const int complete = last.records_done == last.batch_size ? last.batch_size : last.batch_size - 1;
    if (last.records_done != last.batch_size) ++killed_mid_batch;
    largest_snapshot = std::max(largest_snapshot, last.batch_size);

    BufferManager reader("gemini", folder, true);
    const auto orphans = reader.scan_orphans();
    ASSERT_EQ(orphans.size(), 1u);
    const auto records = reader.restore(orphans[0].path);
    // A compacted journal no longer starts with record 1.
    std::istringstream raw(slurp(orphans[0].path));
    // A kill can leave a line that does not parse; without exceptions it becomes a discarded
    // value, which contains no "seq" and is passed over like a meta record.
    for (std::string line; std::getline(raw, line);) {
      const Json first = Json::parse(line, nullptr, false);
      if (!first.contains("seq")) continue;
      compacted += first["seq"] != 1;
      break;
    }
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(is_meta_record(records[0]));
    EXPECT_EQ(buffer_title_and_url(records).title, "Run " + std::to_string(run));
    const int restored = static_cast<int>(records.size()) - 1;
    // If the last report said 3 of 7 records, the snapshot of 6 was complete and six messages must
    // return. More is allowed, since a write may finish without its report.
    EXPECT_GE(restored, complete);
    for (int i = 0; i < restored; ++i) {
      const Message expected = snapshot_message(i);
      const Message got = message_from_buffer_record(records[static_cast<std::size_t>(i) + 1]);
      // A prefix is enough here, because a streamed message carries '+' marks after its base text.
      ASSERT_TRUE(got.text.starts_with(expected.text)) << "record " << i;
      // The same batch size on every record, equal to the number restored, shows that no two
      // snapshots were mixed.
      EXPECT_EQ(records[static_cast<std::size_t>(i) + 1]["batch_size"], restored);
    }
    // The marks compare only when the restored snapshot has the size last reported; otherwise the
    // last message is a different one. An unreported write may have added a further mark, hence
    // "at least".
    if (restored == last.batch_size && last.records_done == last.batch_size) {
      const std::string last_text = message_from_buffer_record(records.back()).text;
      EXPECT_GE(std::count(last_text.begin(), last_text.end(), '+'), last.stream_marks);
    }
    ASSERT_FALSE(records[1]["image_blocks"].empty());
    EXPECT_EQ(records[1]["image_blocks"][0].value("data_uri", ""), picture_uri);
  }
  std::cout << "kills inside a batch: " << killed_mid_batch << " of " << runs
            << "; largest snapshot reached: " << largest_snapshot << " messages; compacted journals: " << compacted
            << "\n";
}

// The checks of a forked child, sent back as text: an empty text means every check held.
class ChildChecks {
 public:
  // A failed gtest expectation in a forked child would be noted only in the child's memory, so
  // failures are gathered as text for the parent.
  void expect(bool ok, const std::string& what) {
    if (!ok) failures_ += what + "\n";
  }
  [[noreturn]] void finish(int fd) {
    // The negation uses the result of `write`, since a cast to void alone does not quiet GCC's
    // unused-result warning.
    if (!failures_.empty()) (void)!::write(fd, failures_.data(), failures_.size());
    _exit(0);
  }

 private:
  std::string failures_;
};

// Runs `body` in a process of its own, so resource limits and signal settings changed there end
// with it. Answers the failure text, empty when all checks held.
std::string run_in_child(const std::function<void(ChildChecks&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ChildChecks checks;
    body(checks);
    checks.finish(fds[1]);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reading to end of file comes before `waitpid`; the other way round, a child with more text
  // than the pipe holds would block while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Without this a crash inside `body` would send no text and look like success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "child ended abnormally\n";
  return out;
}

TEST(CrashBufferCrashSafety, FullDiskTakesTheSequenceNumberBackAndKeepsTheJournalReadable) {
  TempDir dir;
  const fs::path folder = dir.path() / "buffer";
  fs::path journal;
  const std::string failures = run_in_child([&](ChildChecks& check) {
    BufferManager manager("gemini", folder, true);
    auto handle = manager.open("conv-1", "T", "u");
    for (int i = 0; i < 3; ++i)
      check.expect(manager.write_message(handle.get(), "m" + std::to_string(i), "user", "fits " + std::to_string(i)),
                   "an early write failed");
    const auto size_before = fs::file_size(handle->path());
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lowered hard limit.
    const rlim_t hard = limit.rlim_max;
    // Room for part of a record only: the write starts, then hits the limit.
    limit.rlim_cur = size_before + 64;
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
    // process.
    check.expect(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit failed");
    check.expect(!manager.write_message(handle.get(), "m3", "user", std::string(5000, 'x')), "big write reported");
    check.expect(handle->last_seq() == 3, "sequence number not taken back");
    check.expect(manager.write_batch(handle.get(), "b1",
                                     {Message{"user", std::string(5000, 'y'), "m4", {}, {}, "", false}}) == 0,
                 "batch reported");
    check.expect(!manager.update_meta(handle.get(), std::string(200, 't'), "u"), "meta reported");
    check.expect(handle->current_title() == "T", "meta remembered although not written");
    check.expect(fs::file_size(handle->path()) == size_before, "a partial record stayed in the file");
    // Four records are the meta record from `open` and the three early messages.
    check.expect(manager.restore(handle->path()).size() == 4, "journal unreadable after the failure");
    limit.rlim_cur = hard;
    check.expect(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit restore failed");
    check.expect(manager.write_message(handle.get(), "m3", "user", std::string(5000, 'x')), "write after room failed");
    // The failed attempts used up no number: the last one was 3, and the first write with room
    // again gets 4.
    check.expect(handle->last_seq() == 4, "numbering has a gap");
  });
  EXPECT_EQ(failures, "");
  BufferManager reader("gemini", folder, true);
  const auto orphans = reader.scan_orphans();
  ASSERT_EQ(orphans.size(), 1u);
  std::istringstream in(slurp(orphans[0].path));
  int expected_seq = 1;
  for (std::string line; std::getline(in, line);) {
    const Json record = Json::parse(line);  // every line is whole
    if (is_meta_record(record)) continue;
    EXPECT_EQ(record["seq"], expected_seq++);
  }
  // Four records numbered 1 to 4 leave the counter at 5, so a missing last record is noticed too.
  EXPECT_EQ(expected_seq, 5);
}

// The appended fragment has no line end. The next write must still begin a line of its own, or
// both would merge into one unreadable line and "two" would be lost.
TEST(CrashBufferCrashSafety, ACutLineLeftBehindDoesNotSwallowTheNextRecord) {
  TempDir dir;
  BufferManager manager("gemini", dir.path() / "buffer", true);
  auto handle = manager.open("conv-1");
  ASSERT_TRUE(manager.write_message(handle.get(), "m1", "user", "one"));
  { std::ofstream(handle->path(), std::ios::app) << R"({"seq":2,"ts":"2026-01-01T00:00:00Z","msg_id":"m)"; }
  ASSERT_TRUE(manager.write_message(handle.get(), "m2", "user", "two"));
  const auto records = manager.restore(handle->path());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["content"], "two");
}

}  // namespace
}  // namespace quillet
