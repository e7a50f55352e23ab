/*
 * Checks the functions that build log text and read log settings, without starting a logger. Most
 * work through a table of inputs and exact results, so a changed space or line break fails a case.
 * The traceback tests pass in a ready-made stack, which keeps the expected text independent of the
 * real call stack.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log/crash_report.h"
#include "core/log/log_format.h"
#include "core/log/log_pruning.h"
#include "support/test_support.h"

namespace quillet {
namespace {

TEST(ContextBlock, OneIndentedLinePerEntryInOrder) {
  // Entries keep the order they were given in, z before a. Strings appear without quotes and other
  // values as JSON. An empty object or null yields no text at all, not even the heading.
  struct Case {
    Json context;
    std::string expected;
  } cases[] = {
      {Json{{"a", 1}, {"b", "x"}}, "\nContext:\n  a: 1\n  b: x"},
      {Json{{"z", true}, {"a", nullptr}, {"list", {1, 2}}}, "\nContext:\n  z: true\n  a: null\n  list: [1,2]"},
      {Json{{"path", "C:\\x"}, {"jp", "日本"}}, "\nContext:\n  path: C:\\x\n  jp: 日本"},
      {Json::object(), ""},
      {Json(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_context_block(c.context), c.expected) << c.context.dump();
}

TEST(HomePathSanitizer, ReplacesOnlyTheHomePrefixLiterally) {
  struct Case {
    // A home written with backslashes is also found with forward slashes, and a slash at its end
    // is ignored. A missing or empty home, or just "/", changes nothing; replacing "/" would spoil
    // every path.
    std::optional<std::string> home;
    std::string text;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\name", "C:\\Users\\name\\AppData\\x", "~\\AppData\\x"},
      {"C:\\Users\\name", "see C:/Users/name/AppData/x", "see ~/AppData/x"},
      {"C:\\Users\\name", "c:\\users\\name\\x", "c:\\users\\name\\x"},  // case-sensitive
      {"/home/ann", "/home/ann/.cache and /home/ann", "~/.cache and ~"},
      {"/home/ann/", "/home/ann/x", "~/x"},
      {std::nullopt, "/home/ann/x", "/home/ann/x"},
      {"/", "/usr/bin", "/usr/bin"},
      {"", "/usr/bin", "/usr/bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HomePathSanitizer(c.home).apply(c.text), c.expected) << c.home.value_or("(none)") << " | " << c.text;
  }
}

TEST(WholeNumber, AcceptsSignedIntegersOnly) {
  struct Case {
    const char* text;
    // The whole text must be one number after trimming, so "7d" and "1.5" give nothing. The last
    // case has 20 digits and does not fit in long long.
    std::optional<long long> expected;
  } cases[] = {{"7", 7},
               {" 7 ", 7},
               {"-3", -3},
               {"+4", 4},
               {"0", 0},
               {"", std::nullopt},
               {"abc", std::nullopt},
               {"1.5", std::nullopt},
               {"7d", std::nullopt},
               {"+-1", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.text), c.expected) << '"' << c.text << '"';
}

TEST(RetentionSetting, FallsBackForBlankOrNonNumbers) {
  struct Case {
    std::optional<std::string> value;
    int expected;
  } cases[] = {{std::nullopt, 30}, {"", 30}, {"  ", 30}, {"x", 30}, {"2.5", 30}, {"7", 7}, {"0", 0}, {"-1", -1}};
  for (const auto& c : cases) {
    // An empty optional stands for a variable that is not set. Zero and negative numbers are
    // passed on as they are; only blank or non-numeric text gives the default of 30.
    testing::ScopedEnv env("LOG_RETENTION_DAYS", c.value);
    EXPECT_EQ(log_retention_setting("LOG_RETENTION_DAYS", 30), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(Traceback, EndsWithTheExceptionTypeAndText) {
  std::exception_ptr runtime;
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    runtime = std::current_exception();
  }
  // The outermost frame comes first, so the throwing function stands right above the exception
  // line.
  const std::string stack = "  #1 main\n  #0 save()\n";
  EXPECT_EQ(format_traceback(runtime, stack),
            "Traceback (most recent call last):\n  #1 main\n  #0 save()\nstd::runtime_error: disk full");

  std::exception_ptr plain_int;
  try {
    throw 42;
  } catch (...) {
    plain_int = std::current_exception();
  }
  // A thrown int has a type but no message, so the last line is the type alone, without a colon.
  EXPECT_EQ(format_traceback(plain_int, ""), "Traceback (most recent call last):\nint");
  EXPECT_EQ(exception_type_name(nullptr), "Unknown");
  // Without an exception the result is empty even though a stack was given.
  EXPECT_EQ(format_traceback(nullptr, stack), "");
}

TEST(Traceback, StackEndsAtTheThrowSite) {
  // The first frame of the throwing machinery and all frames after it are dropped: in the first
  // case #1 and #0 go, #3 and #2 stay. A stack without such a frame is returned unchanged.
  struct Case {
    std::string stack;
    std::string expected;
  } cases[] = {
      {"  #3 main\n  #2 save()\n  #1 __cxa_throw+0x3b (libstdc++.so.6)\n  #0 __gxx_personality_v0\n",
       "  #3 main\n  #2 save()\n"},
      {"  #1 main\n  #0 std::rethrow_exception(std::__exception_ptr::exception_ptr)+0x1\n", "  #1 main\n"},
      {"  #1 main\n  #0 handler()\n", "  #1 main\n  #0 handler()\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stack_up_to_throw_site(c.stack), c.expected) << c.stack;
}

TEST(CrashReportText, EnvironmentBlockThenTraceback) {
  const std::string report = crash_report_text("Traceback (most recent call last):\nE: x", true);
  const std::string labels[] = {"C++ runtime: ", "Platform   : ", "Executable : ", "PID        : ", "CWD        : "};
  std::size_t at = report.find("=== Environment ===\n");
  ASSERT_EQ(at, 0u);
  for (const auto& label : labels) {
    const auto next = report.find("\n" + label, at);
    ASSERT_NE(next, std::string::npos) << label;
    // Each search starts behind the previous label, so the labels must also come in this order.
    at = next + 1;
  }
  EXPECT_NE(report.find("\n\n=== Traceback ===\nTraceback (most recent call last):\nE: x", at), std::string::npos);
  EXPECT_EQ(crash_report_text("T", false), "T");
}

}  // namespace
}  // namespace quillet
