// Each case runs in a forked child that dies the way the program would, then the parent reads
// what the child left in its log folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/env.h"
#include "core/log/crash_report.h"
#include "log_test_util.h"

namespace quillet {
namespace {

using testing::count_of;
using testing::TempDir;

// Runs body in a forked child and returns the raw waitpid() status, which callers decode with
// WIFEXITED, WIFSIGNALED and the like. Exit code 90 means the output could not be redirected, 91
// that body returned although it was meant to end the process.
int run_in_child(const std::function<void()>& body) {
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child's console and the sanitiser's report of the fault would only clutter the test output.
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(90);
    // A home that appears nowhere, so the sanitiser leaves the child's texts as they are.
    set_env("HOME", "/nonexistent-home-for-crash-tests");
    register_tool({{"tool_id", "Gemini_Quillet"}});
    body();
    ::_exit(91);  // the body was meant to end the process
  }
  // The wait lasts until the child has ended, so its log files are complete when the parent reads
  // them.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool died_abnormally(int status) {
  // A signal counts, and so does an exit code other than 0 and 91, since a sanitiser may turn a
  // fault into an exit code of its own.
  return !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 91));
}

void throw_runtime_error(const std::string& what) { throw std::runtime_error(what); }

// An exception that finds no handler (as one escaping main would) ends in std::terminate.
void call_without_handler(void (*fn)(const std::string&), const std::string& what) noexcept { fn(what); }

std::vector<std::filesystem::path> crash_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // regex_match() must cover the whole name: eight digits, an underscore, six digits and the
    // ending.
    if (std::regex_match(entry.path().filename().string(), std::regex(R"(crash_\d{8}_\d{6}\.log)")))
      found.push_back(entry.path());
  }
  return found;
}

TEST(CrashReport, UncaughtExceptionLeavesReportAndLogRecords) {
  struct Case {
    bool include_env;
    const char* report_start;
  } cases[] = {{true, "=== Environment ===\nC++ runtime: "}, {false, "Traceback (most recent call last):\n"}};
  for (const auto& c : cases) {
    TempDir dir;
    // Longer than both cuts made in the run log, 2000 characters for the value and 4000 for the
    // traceback, so each cut shows. The crash file must hold all 5000.
    const std::string what(5000, 'v');
    const int status = run_in_child([&] {
      init_logging(dir.path());
      install_crash_handler(c.include_env);
      // The exception meets a noexcept boundary, so std::terminate runs the installed handler and
      // the child then dies by SIGABRT.
      call_without_handler(&throw_runtime_error, what);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;

    const auto reports = crash_files(dir.path());
    ASSERT_EQ(reports.size(), 1u) << "include_env=" << c.include_env;
    const std::string report = testing::slurp(reports[0]);
    EXPECT_EQ(report.rfind(c.report_start, 0), 0u) << report.substr(0, 200);
    // The section heading appears only along with the environment block; without it the report is
    // the bare traceback.
    EXPECT_EQ(report.find("=== Traceback ===") != std::string::npos, c.include_env);
    EXPECT_NE(report.find("Traceback (most recent call last):\n  #"), std::string::npos);
    EXPECT_NE(report.find("\nstd::runtime_error: " + what + "\n"), std::string::npos);

    const std::string run_log = testing::slurp(dir.path() / "run_latest.log");
    const std::string crash_head =
        "[ERROR] Gemini_Quillet - Unhandled exception (application crash)\nContext:\n"
        "  type: std::runtime_error\n  value: ";
    const auto at = run_log.find(crash_head);
    ASSERT_NE(at, std::string::npos) << run_log.substr(0, 2000);
    const auto value_start = at + crash_head.size();
    // Compares the rest of the value's line, so the cut has to fall at exactly 2000 characters
    // with nothing added after it.
    EXPECT_EQ(run_log.substr(value_start, run_log.find('\n', value_start) - value_start), std::string(2000, 'v'));
    const std::string traceback_head = "\n  traceback: Traceback (most recent call last):\n";
    const auto traceback_at = run_log.find(traceback_head, value_start);
    ASSERT_NE(traceback_at, std::string::npos);
    // The cut traceback runs up to the next record, which the replaced hook writes.
    const std::string next_record =
        " [ERROR] Gemini_Quillet - Unhandled exception\nContext:\n  type: std::runtime_error\n";
    const auto next_at = run_log.find(next_record, traceback_at);
    ASSERT_NE(next_at, std::string::npos);
    // next_at points at the space after the next record's time stamp. Taking off the newline and
    // the 19 characters of the stamp gives the end of the traceback; adding the 14 characters of
    // its label to traceback_at gives the start.
    const std::size_t traceback_chars =
        next_at - std::string("\nYYYY-MM-DD HH:MM:SS").size() - (traceback_at + std::string("\n  traceback: ").size());
    EXPECT_EQ(traceback_chars, 4000u);
    // Both error records go to the same error log, so one file is expected.
    EXPECT_EQ(testing::FreshLogger::files_in(dir.path(), "error_").size(), 1u);
  }
}

void write_to_invalid_address() {
  // Address 16 lies in the first page, which is normally not mapped, so the write faults. volatile
  // keeps the compiler from dropping it.
  volatile int* invalid = reinterpret_cast<volatile int*>(uintptr_t{16});
  *invalid = 1;
}

TEST(FaultDump, FatalFaultWritesTheStacksOfAllThreads) {
  struct Case {
    const char* name;
    void (*fault)();
    const char* title;
  } cases[] = {
      {"invalid write", &write_to_invalid_address, "Segmentation fault (SIGSEGV)"},
      {"raised SIGSEGV", [] { ::raise(SIGSEGV); }, "Segmentation fault (SIGSEGV)"},
      {"abort", [] { std::abort(); }, "Aborted (SIGABRT)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const int status = run_in_child([&] {
      init_logging(dir.path());
      // Set by the second thread once it runs. The fault must wait for it, or the dump could miss
      // that thread.
      std::atomic<bool> parked{false};
      std::thread idle([&] {
        parked = true;
        for (;;) ::pause();
      });
      while (!parked) std::this_thread::yield();
      c.fault();
      idle.join();
    });
    EXPECT_TRUE(died_abnormally(status)) << c.name << " status " << status;
    const std::string dump = testing::slurp(dir.path() / "fault_latest.log");
    EXPECT_EQ(dump.rfind(std::string("Fatal fault: ") + c.title + "\n\nCurrent thread ", 0), 0u) << c.name << dump;
    // One heading for the faulting thread and one for the idle thread.
    EXPECT_EQ(count_of(dump, "(most recent call first):\n"), 2u) << c.name << dump;
    EXPECT_NE(dump.find("\nThread "), std::string::npos) << c.name;
    // At least four frames with an address are expected over both stacks together.
    EXPECT_GE(count_of(dump, "[0x"), 4u) << c.name << dump;
  }
}

TEST(FaultDump, QuietRunLeavesTheFaultFileEmpty) {
  TempDir dir;
  // The body ends the child itself with code 0, so that status shows it got past the log call; a
  // plain return would give 91.
  const int status = run_in_child([&] {
    init_logging(dir.path());
    log_info("normal run");
    ::_exit(0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The file is created when logging starts, so being empty, not being absent, marks a run without
  // a fault.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "fault_latest.log"));
  EXPECT_EQ(testing::slurp(dir.path() / "fault_latest.log"), "");
  EXPECT_TRUE(testing::FreshLogger::files_in(dir.path(), "error_").empty());
  EXPECT_TRUE(crash_files(dir.path()).empty());
}

}  // namespace
}  // namespace quillet
