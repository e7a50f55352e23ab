/*
 * Checks which folder the logs go to and which old files are deleted from it. The pruning tests
 * write files with set ages, prune them against the same clock value and compare the sorted names
 * that remain. The table calls prune_log_folder() directly, while the last test goes through
 * init_logging(), with the limits taken from environment variables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/log/log_folder.h"
#include "core/log/log_pruning.h"
#include "log_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

struct AgedFile {
  std::string name;
  int age_days;
};

void make_aged_files(const fs::path& folder, const std::vector<AgedFile>& files, fs::file_time_type now) {
  for (const auto& file : files) {
    const fs::path path = folder / file.name;
    // The unnamed stream closes at the end of the statement, so no late write can reset the time
    // set next.
    std::ofstream(path) << file.name;
    // The extra minute puts a file just past its age in days: age 2 means 48 hours and 1 minute
    // before now.
    fs::last_write_time(path, now - std::chrono::hours(24) * file.age_days - std::chrono::minutes(1));
  }
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogFolder, FallsBackWhenTheProgramFolderCannotTakeFiles) {
  testing::TempDir dir;
  // A regular file with the folder's name keeps the folder from being made whatever rights the
  // tests run with.
  const fs::path blocker = dir.write("app/info_log", "a file where the folder should be");
  const fs::path fallback = dir.path() / "state" / "Gemini_Quillet" / "info_log";

  const LogFolderChoice blocked = choose_log_folder(blocker, fallback);
  EXPECT_EQ(blocked.folder, fallback);
  // Names the refused folder; it stays empty when the first choice works.
  EXPECT_EQ(blocked.unwritable, std::optional<fs::path>(blocker));
  EXPECT_TRUE(fs::is_directory(fallback));

  const fs::path usable = dir.path() / "app2" / "info_log";
  const LogFolderChoice chosen = choose_log_folder(usable, fallback);
  EXPECT_EQ(chosen.folder, usable);
  EXPECT_FALSE(chosen.unwritable);
  EXPECT_TRUE(fs::is_directory(usable));
  EXPECT_TRUE(fs::is_empty(usable));  // the write probe is gone again
}

TEST(LogPruning, ByAgeThenByErrorFileCount) {
  const std::vector<AgedFile> files = {
      {"run_latest.log", 40},
      {"fault_latest.log", 2},
      {"crash_20240101_000000.log", 31},
      {"crash_20250101_000000.log", 1},
      {"notes.txt", 400},
      {"error_a.log", 1},
      {"error_b.log", 2},
      {"error_c.log", 3},
      {"error_d.log", 4},
      {"error_e.log", 45},
  };
  // A limit of 0 or below is switched off, as the first and last cases show. With {30, 2}, age
  // first removes run_latest.log (40), the crash file of 31 days and error_e.log (45); of the four
  // error files left, the two newest stay. notes.txt survives at 400 days because of its name.
  struct Case {
    int days;
    int max_errors;
    std::vector<std::string> survivors;
  } cases[] = {
      {0,
       0,
       {"crash_20240101_000000.log", "crash_20250101_000000.log", "error_a.log", "error_b.log", "error_c.log",
        "error_d.log", "error_e.log", "fault_latest.log", "notes.txt", "run_latest.log"}},
      {30,
       0,
       {"crash_20250101_000000.log", "error_a.log", "error_b.log", "error_c.log", "error_d.log", "fault_latest.log",
        "notes.txt"}},
      {0,
       3,
       {"crash_20240101_000000.log", "crash_20250101_000000.log", "error_a.log", "error_b.log", "error_c.log",
        "fault_latest.log", "notes.txt", "run_latest.log"}},
      {30, 2, {"crash_20250101_000000.log", "error_a.log", "error_b.log", "fault_latest.log", "notes.txt"}},
      {-5,
       -1,
       {"crash_20240101_000000.log", "crash_20250101_000000.log", "error_a.log", "error_b.log", "error_c.log",
        "error_d.log", "error_e.log", "fault_latest.log", "notes.txt", "run_latest.log"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    make_aged_files(dir.path(), files, now);
    fs::create_directory(dir.path() / "old_folder.log");  // not a regular file: never touched
    const int deleted = prune_log_folder(dir.path(), c.days, c.max_errors, now);
    auto expected = c.survivors;
    expected.push_back("old_folder.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected) << "days=" << c.days << " max=" << c.max_errors;
    // Ten files and the folder make 11 entries. With {30, 2} six names remain, so 5 deletions must
    // be reported.
    EXPECT_EQ(deleted, static_cast<int>(files.size() + 1 - expected.size()));
  }
}

TEST(LogPruning, RunsAtLoggerStartWithTheEnvironmentSettings) {
  testing::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  make_aged_files(dir.path(),
                  {{"error_1.log", 1},
                   {"error_2.log", 2},
                   {"error_3.log", 3},
                   {"error_4.log", 4},
                   {"error_5.log", 5},
                   {"crash_old.log", 8}},
                  now);
  testing::ScopedEnv days("LOG_RETENTION_DAYS", "7");
  // Blanks around the number are accepted. Both settings must be in place before init_logging(),
  // which prunes as it starts: the cap removes error_4 and error_5, and the age of 8 days removes
  // crash_old.
  testing::ScopedEnv cap("LOG_RETENTION_MAX_ERROR_FILES", " 3 ");
  init_logging(dir.path());
  const auto names = names_in(dir.path());
  // The two latest files are not leftovers; init_logging() makes them.
  EXPECT_EQ(names, (std::vector<std::string>{"error_1.log", "error_2.log", "error_3.log", "fault_latest.log",
                                             "run_latest.log"}));
}

}  // namespace
}  // namespace quillet
