/*
 * Checks what the logger writes and where: the console, the run log and the error log, which is
 * opened only when a record calls for it. A typical test sets environment switches, starts a
 * FreshLogger, logs through the free functions and then reads the files back. Later tests cover
 * the wrappers that catch exceptions for their callers: the thread guard and safe_execute(). The
 * last two use several threads, which must be joined before the files are read.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "core/log/crash_report.h"
#include "core/log/safe_execute.h"
#include "log_test_util.h"

namespace quillet {
namespace {

using testing::count_of;
using testing::FreshLogger;
using testing::lines_of;
using testing::ScopedEnv;

TEST(LoggerOutputs, FileAndConsoleLineFormatsWithContextBlock) {
  // Unset, so that a value from the surrounding environment cannot change which files are written.
  ScopedEnv info_to_file("LOG_INFO_TO_FILE", std::nullopt);
  FreshLogger logger;
  ::testing::internal::CaptureStdout();
  log_warning("Receiver slow", {{"a", 1}, {"b", "x"}});
  log_debug("never shown");
  const std::string console = ::testing::internal::GetCapturedStdout();

  // The console line has neither time nor tool id; the file line checked below has both.
  EXPECT_EQ(console, "[WARNING] Receiver slow\nContext:\n  a: 1\n  b: x\n");
  const auto lines = lines_of(logger.run_log());
  // Guards the index size() - 4 used below: one head line and three lines of context.
  ASSERT_GE(lines.size(), 4u);
  const auto tail = std::vector<std::string>(lines.end() - 3, lines.end());
  EXPECT_EQ(tail[1], "  a: 1");
  EXPECT_EQ(tail[2], "  b: x");
  EXPECT_TRUE(
      std::regex_match(lines[lines.size() - 4],
                       std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[WARNING\] Gemini_Quillet - Receiver slow)")))
      << lines[lines.size() - 4];
  EXPECT_EQ(tail[0], "Context:");
  EXPECT_EQ(logger.run_log().find("never shown"), std::string::npos);
}

TEST(LoggerOutputs, RunLogStartsWithTheEnvironmentBlock) {
  FreshLogger logger;
  const auto lines = lines_of(logger.run_log());
  // The heading plus the five labelled lines below it.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_NE(lines[0].find("[INFO] Gemini_Quillet - === Startup Environment ==="), std::string::npos) << lines[0];
  const char* labels[] = {
      "  C++ runtime: ", "  Platform   : ", "  Executable : ", "  PID        : ", "  CWD        : "};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[1 + i].rfind(labels[i], 0), 0u) << lines[1 + i];
  EXPECT_TRUE(std::filesystem::exists(logger.folder() / "fault_latest.log"));
}

TEST(LoggerOutputs, HomePathBecomesTildeInEveryOutput) {
  testing::TempDir home;
  // The home is set before the logger starts, so it holds for everything this logger writes.
  ScopedEnv home_env("HOME", home.path().string());
  FreshLogger logger;
  ::testing::internal::CaptureStdout();
  log_error("Cannot read " + (home.path() / "Documents" / "a.txt").string(), {{"path", home.path().string()}}, false);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // The error above must have opened the error log, whose path is read in the loop.
  ASSERT_TRUE(error_log_path());
  for (const std::string& text : {console, logger.run_log(), testing::slurp(*error_log_path())}) {
    EXPECT_NE(text.find("Cannot read ~/Documents/a.txt"), std::string::npos) << text;
    // The home folder on its own becomes a bare tilde, with no slash after it.
    EXPECT_NE(text.find("  path: ~\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(home.path().string()), std::string::npos) << text;
  }
}

TEST(ErrorLog, OpenedByTheFirstErrorNotByWarnings) {
  ScopedEnv info_to_file("LOG_INFO_TO_FILE", std::nullopt);
  FreshLogger logger;
  log_info("before");
  log_warning("only a warning");
  // Without a level the record is a warning, so even a logged exception leaves the error log
  // unopened.
  log_exception("caught at warning level");
  EXPECT_TRUE(logger.files_named("error_").empty());
  EXPECT_FALSE(error_log_path());

  log_error("first failure", {}, false);
  // Once the error log is open, it takes warnings too.
  log_warning("later warning");
  log_error("second failure", {}, false);
  const auto errors = logger.files_named("error_");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(std::regex_match(errors[0].filename().string(), std::regex(R"(error_\d{8}_\d{6}\.log)")));
  const auto lines = lines_of(testing::slurp(errors[0]));
  // Two opening lines, the first failure, the later warning and the second failure. Records from
  // before the opening are not copied in.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("[INFO] Gemini_Quillet - === Gemini Quillet Log Started ==="), std::string::npos);
  EXPECT_NE(lines[1].find("[INFO] Gemini_Quillet - Log file: "), std::string::npos);
  EXPECT_NE(lines[2].find("[ERROR] Gemini_Quillet - first failure"), std::string::npos);
  EXPECT_NE(lines[3].find("[WARNING] Gemini_Quillet - later warning"), std::string::npos);
  EXPECT_NE(lines[4].find("second failure"), std::string::npos);
  EXPECT_EQ(testing::slurp(errors[0]).find("only a warning"), std::string::npos);
}

TEST(ErrorLog, ExceptionAtErrorLevelOpensItWithTheTraceback) {
  FreshLogger logger;
  try {
    throw std::invalid_argument("bad port");
  } catch (...) {
    // Called inside the catch block, where the current exception still exists for the traceback.
    // The level may have blanks around it and be in capitals.
    log_exception("Receiver failed", " ERROR ", {{"port", 32112}});
  }
  ASSERT_TRUE(error_log_path());
  const std::string text = testing::slurp(*error_log_path());
  // The traceback follows the context inside the same record.
  const auto at = text.find(
      "[ERROR] Gemini_Quillet - Receiver failed\nContext:\n  port: 32112\n"
      "Traceback (most recent call last):\n");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("\nstd::invalid_argument: bad port\n", at), std::string::npos) << text;
}

TEST(ErrorLog, LogInfoToFileAcceptsOneTrueOrYesButNotOn) {
  // Blanks and letter case are ignored. "on" is refused here, although LOG_SWALLOWED_EXCEPTIONS
  // accepts it.
  struct Case {
    std::optional<std::string> value;
    bool opens;
  } cases[] = {{"1", true},  {" TRUE ", true}, {"yes", true},        {"on", false},
               {"0", false}, {"", false},      {std::nullopt, false}};
  for (const auto& c : cases) {
    ScopedEnv env("LOG_INFO_TO_FILE", c.value);
    FreshLogger logger;
    log_info("plain info");
    // With the switch on, a plain info record is enough to open the error log.
    EXPECT_EQ(logger.files_named("error_").size(), c.opens ? 1u : 0u) << c.value.value_or("(unset)");
  }
}

TEST(SwallowedExceptions, OncePerKeyDecidedAtTheFirstOccurrence) {
  // The first call for a key settles it. In the second case that call finds the switch unset, so
  // the 99 calls made after it is turned on still write nothing. Each case has its own key, so the
  // cases do not affect one another.
  struct Case {
    const char* key;
    std::optional<std::string> first_switch;
    std::optional<std::string> later_switch;
    std::size_t records;
  } cases[] = {
      {"test.once_on", "1", "1", 1},
      {"test.once_off_then_on", std::nullopt, "on", 0},
      {"  test.once_trimmed  ", "yes", "yes", 1},
  };
  for (const auto& c : cases) {
    FreshLogger logger;
    const std::string message = std::string("swallowed for ") + c.key;
    {
      // Ends with this block, so the later calls run under the other value.
      ScopedEnv env("LOG_SWALLOWED_EXCEPTIONS", c.first_switch);
      log_swallowed_exception_once(c.key, message);
    }
    ScopedEnv env("LOG_SWALLOWED_EXCEPTIONS", c.later_switch);
    for (int i = 0; i < 99; ++i) log_swallowed_exception_once(c.key, message);
    EXPECT_EQ(count_of(logger.run_log(), message), c.records) << c.key;
  }
}

TEST(SwallowedExceptions, PlainCallFollowsTheSwitchAndLevel) {
  FreshLogger logger;
  {
    ScopedEnv env("LOG_SWALLOWED_EXCEPTIONS", "off");
    log_swallowed_exception("hidden swallow", {}, "error");
  }
  // The plain call follows the switch as it stands at that moment, so turning it on takes effect
  // without a new logger.
  ScopedEnv env("LOG_SWALLOWED_EXCEPTIONS", "ON");
  log_swallowed_exception("visible swallow", {{"k", "v"}}, "info");
  const std::string text = logger.run_log();
  EXPECT_EQ(text.find("hidden swallow"), std::string::npos);
  EXPECT_NE(text.find("[INFO] Gemini_Quillet - visible swallow\nContext:\n  k: v"), std::string::npos) << text;
  // The hidden call had level "error"; if it had got through, it would have opened the error log.
  EXPECT_FALSE(error_log_path());
}

TEST(ThreadGuard, LogsTheThreadNameAndKeepsTheProgramRunning) {
  FreshLogger logger;
  // An exception leaving a std::thread's function would end the whole program, so the guard has to
  // catch it inside the thread. The name passed in appears both in the message and in the context.
  std::thread worker(
      [] { run_thread_guarded("quillet_renderer_warmup", [] { throw std::logic_error("font cache broken"); }); });
  worker.join();
  const std::string text = logger.run_log();
  EXPECT_NE(text.find("[ERROR] Gemini_Quillet - Unhandled exception in thread 'quillet_renderer_warmup'\n"
                      "Context:\n  thread: quillet_renderer_warmup\n  type: std::logic_error\n"
                      "Traceback (most recent call last):\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("std::logic_error: font cache broken"), std::string::npos);
}

TEST(SafeExecute, ReturnsTheResultOrLogsAndShowsTheInstalledDialog) {
  FreshLogger logger;
  std::vector<std::string> shown;
  // Stands in for the window and records each call. It holds a reference to shown, so it is
  // uninstalled below before shown goes out of scope.
  set_error_dialog_operation([&](void*, const std::string& error_message, const std::string& error_text) {
    shown.push_back(error_message + "|" + error_text);
  });
  EXPECT_EQ(safe_execute([] { return 7; }), std::optional<int>(7));
  // A callable without a result still returns something that tests true, so success can be told
  // from failure.
  EXPECT_TRUE(safe_execute([] {}));

  const std::string long_text(300, 'x');
  // The last argument asks for the dialog. The next failure leaves it out and is only logged,
  // which is why exactly one entry is expected in shown.
  EXPECT_EQ(safe_execute([&]() -> int { throw std::runtime_error(long_text); }, "Load failed", true), std::nullopt);
  EXPECT_FALSE(safe_execute([] { throw std::runtime_error("quiet"); }, "Quiet failure"));
  set_error_dialog_operation(nullptr);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Load failed|" + long_text) << "the box gets the whole error; the window words and cuts it";
  const std::string text = logger.run_log();
  EXPECT_NE(text.find("[ERROR] Gemini_Quillet - Load failed: xxx"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] Gemini_Quillet - Quiet failure: quiet\nTraceback"), std::string::npos) << text;
}

TEST(LoggerRobustness, LogCallsAfterTheFolderIsDeletedNeitherThrowNorStop) {
  FreshLogger logger;
  // The folder disappears while the logger is running, so the calls below must cope with missing
  // files.
  std::filesystem::remove_all(logger.folder());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_NO_THROW(log_info("info after delete", {{"thread", t}}));
        EXPECT_NO_THROW(log_warning("warning after delete"));
        EXPECT_NO_THROW(log_error("error after delete", {{"i", i}}));
        EXPECT_NO_THROW(log_swallowed_exception_once("test.deleted_folder", "gone"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The error log is opened afresh in a re-created folder and has every error record.
  ASSERT_TRUE(error_log_path());
  // 4 threads with 50 errors each make 200, so no error record was lost while the folder was made
  // again.
  EXPECT_EQ(count_of(testing::slurp(*error_log_path()), "[ERROR] Gemini_Quillet - error after delete"), 200u);
}

TEST(LoggerRobustness, ConcurrentRecordsNeverInterleave) {
  FreshLogger logger;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_info("record", {{"thread", t}, {"i", i}});
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = lines_of(logger.run_log());
  std::size_t records = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Skips the startup lines and the context lines; only the head line of a record contains this
    // text.
    if (lines[i].find(" - record") == std::string::npos) continue;
    ++records;
    ASSERT_LT(i + 3, lines.size() + 1);
    // The context lines must follow their head line directly; text from another thread in between
    // would break this order.
    EXPECT_EQ(lines[i + 1], "Context:");
    EXPECT_EQ(lines[i + 2].rfind("  thread: ", 0), 0u);
    EXPECT_EQ(lines[i + 3].rfind("  i: ", 0), 0u);
  }
  // 4 threads times 200 records: none may be missing or written twice.
  EXPECT_EQ(records, 800u);
}

}  // namespace
}  // namespace quillet
