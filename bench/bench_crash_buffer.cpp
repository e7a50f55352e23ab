// Cost of journaling one realtime snapshot (the poll runs every second) and of restoring a
// large journal at the next start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "common/base64.h"
#include "core/save/crash_buffer/crash_buffer.h"

namespace {

namespace fs = std::filesystem;
using quillet::BatchPosition;
using quillet::BufferManager;
using quillet::Message;

// A folder on the disk under test (the system temp folder), removed at the end.
struct BenchFolder {
  fs::path path;
  BenchFolder() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("quillet_bench_" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A conversation of `count` messages, 300 to 1500 characters each, with a code block now and then.
std::vector<Message> conversation(int count) {
  std::mt19937 random(42);
  std::vector<Message> out;
  for (int i = 0; i < count; ++i) {
    Message m;
    m.msg_id = "r_" + std::to_string(100000 + i);
    m.role = i % 2 == 0 ? "user" : "model";
    const int length = std::uniform_int_distribution<int>(300, 1500)(random);
    for (int c = 0; c < length; ++c) m.text.push_back(static_cast<char>('a' + random() % 26));
    if (i % 5 == 1) m.code_blocks.push_back({"for i in range(10):\n    print(i)\n", "python"});
    out.push_back(std::move(m));
  }
  return out;
}

// Record by record: every record its own open, append, fsync and close.
void BM_JournalSnapshotRecordByRecord(benchmark::State& state) {
  BenchFolder folder;
  BufferManager manager("gemini", folder.path, true);
  auto handle = manager.open("bench");
  const auto snapshot = conversation(static_cast<int>(state.range(0)));
  const auto size = static_cast<std::int64_t>(snapshot.size());
  int poll = 0;
  for (auto _ : state) {
    const std::string batch_id = std::to_string(++poll) + ":t:" + std::to_string(size);
    handle->reset_synthetic_counter();
    for (std::int64_t i = 0; i < size; ++i)
      manager.write_message(handle.get(), snapshot[static_cast<std::size_t>(i)], BatchPosition{batch_id, i, size});
  }
  state.counters["records"] = static_cast<double>(size);
}

// The whole snapshot with one append and one fsync; the last message changes every poll, as
// while an answer streams in.
void BM_JournalSnapshotOneAppend(benchmark::State& state) {
  BenchFolder folder;
  BufferManager manager("gemini", folder.path, true);
  auto handle = manager.open("bench");
  auto snapshot = conversation(static_cast<int>(state.range(0)));
  int poll = 0;
  for (auto _ : state) {
    snapshot.back().text += " more";
    const std::string batch_id = std::to_string(++poll) + ":t:" + std::to_string(snapshot.size());
    benchmark::DoNotOptimize(manager.write_batch(handle.get(), batch_id, snapshot));
  }
}

// A poll that brings the same snapshot again: serialised and compared, nothing written.
void BM_JournalSnapshotUnchanged(benchmark::State& state) {
  BenchFolder folder;
  BufferManager manager("gemini", folder.path, true);
  auto handle = manager.open("bench");
  const auto snapshot = conversation(static_cast<int>(state.range(0)));
  manager.write_batch(handle.get(), "0:t", snapshot);
  int poll = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.write_batch(handle.get(), std::to_string(++poll), snapshot));
}

// 100 messages of which 10 carry a 500 KB picture: the pictures are recognised by their key.
void BM_JournalSnapshotWithPictures(benchmark::State& state) {
  BenchFolder folder;
  BufferManager manager("gemini", folder.path, true);
  auto handle = manager.open("bench");
  auto snapshot = conversation(100);
  std::mt19937 random(7);
  for (int i = 0; i < 100; i += 10) {
    std::string bytes(500 * 1024, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    quillet::ImageBlock picture;
    picture.data_uri = "data:image/png;base64," + quillet::base64_encode(bytes);
    snapshot[static_cast<std::size_t>(i)].image_blocks.push_back(picture);
  }
  int poll = 0;
  for (auto _ : state) {
    snapshot.back().text += " more";
    benchmark::DoNotOptimize(manager.write_batch(handle.get(), std::to_string(++poll), snapshot));
  }
}

// Restoring a journal of about 10 MB: 40 snapshots of a conversation growing to 290 messages.
void BM_Restore10MB(benchmark::State& state) {
  BenchFolder folder;
  BufferManager manager("gemini", folder.path, true);
  auto handle = manager.open("bench", "Title", "https://gemini.example/app/bench");
  const auto all = conversation(400);
  std::vector<Message> snapshot(all.begin(), all.begin() + 250);
  for (int poll = 0; poll < 40 && fs::file_size(handle->path()) < 10'000'000; ++poll) {
    snapshot.push_back(all[snapshot.size()]);
    manager.write_batch(handle.get(), std::to_string(poll), snapshot);
  }
  const auto bytes = fs::file_size(handle->path());
  std::size_t records = 0;
  for (auto _ : state) records = manager.restore(handle->path()).size();
  state.counters["journal_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["restored"] = static_cast<double>(records);
}

BENCHMARK(BM_JournalSnapshotRecordByRecord)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_JournalSnapshotOneAppend)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_JournalSnapshotUnchanged)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_JournalSnapshotWithPictures)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_Restore10MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
