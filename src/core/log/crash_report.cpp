/*
 * Reports exceptions that nothing else caught. std::terminate enters on_terminate, which runs the
 * hook in g_hook: handle_exception at first, or crash_logger once install_crash_handler has run,
 * which then passes the exception on to g_previous_hook. run_thread_guarded stands apart: it
 * catches and logs on its own thread, so the hooks do not run. Reporting steps are wrapped in try
 * blocks because an exception leaving a noexcept function would bring on std::terminate again.
 */
#include "core/log/crash_report.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/file_io.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/log/log_format.h"
#include "core/log/logger.h"
#include "platform/fault_dump.h"
#include "platform/folders.h"
#include "platform/process_info.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// These limits cut the fields of the log entry only; the crash file receives the traceback in
// full.
constexpr std::size_t kCrashValueLimit = 2000;
constexpr std::size_t kCrashTracebackLimit = 4000;

// Atomic because an exception can end the program on one thread while another installs a hook.
std::atomic<ExceptionHook> g_hook{&handle_exception};
std::atomic<ExceptionHook> g_previous_hook{&handle_exception};
std::atomic<bool> g_include_env{true};

void print_banner(const char* title, const std::string& traceback) noexcept {
  try {
    if (!platform::stdout_is_terminal()) return;
    const std::string rule(60, '=');
    const std::string text = "\n" + rule + "\n" + title + "\n" + rule + "\n" + traceback + "\n" + rule + "\n\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  } catch (...) {
  }
}

// Tries the logger's folder, then the one beside the executable, and at last a path relative to
// the working directory, so there is always a folder to try.
fs::path crash_folder() noexcept {
  try {
    return log_folder();
  } catch (...) {
  }
  try {
    return platform::app_dir() / "info_log";
  } catch (...) {
    return fs::path("info_log");
  }
}

// A second crash in the same second gets a numbered name rather than replacing the first report.
void write_crash_file(const std::string& text) {
  const fs::path folder = crash_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string stamp = local_file_stamp();
  for (int n = 1; n < 100; ++n) {
    // The first try has no suffix, the second ends in "_2" and the last in "_99".
    const std::string suffix = n == 1 ? std::string() : "_" + std::to_string(n);
    const auto result = create_file_exclusive(folder / fmt::format("crash_{}{}.log", stamp, suffix), text);
    // Only a taken name is worth another number; success and other failures both end the loop.
    if (result != ExclusiveResult::exists) return;
  }
}

// Called while the exception ends the program, before any unwinding: the stack still shows
// where it was thrown.
std::string throw_site_traceback(const std::exception_ptr& exception) {
  return format_traceback(exception, stack_up_to_throw_site(platform::stack_trace_text(1)));
}

[[noreturn]] void on_terminate() noexcept {
  // A second std::terminate, raised by the hook itself or by another thread, skips the report and
  // goes straight to abort.
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    const std::exception_ptr exception = std::current_exception();
    if (exception) {
      g_hook.load()(exception);
    } else {
      log_error("std::terminate called without an active exception", {}, false);
    }
  }
  // A terminate handler must not return.
  std::abort();
}

}  // namespace

void handle_exception(const std::exception_ptr& exception) noexcept {
  try {
    log_error("Unhandled exception", {{"type", exception_type_name(exception)}}, exception);
    print_banner("UNHANDLED EXCEPTION", throw_site_traceback(exception));
  } catch (...) {
  }
}

void install_uncaught_exception_hooks() {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(&on_terminate); });
}

std::string crash_report_text(const std::string& traceback, bool include_env) {
  if (!include_env) return traceback;
  std::string text = "=== Environment ===\n";
  try {
    // Collected apart from the text, so a failure leaves just the heading and "(unavailable)", not
    // half a block.
    std::string lines;
    for (const auto& line : environment_lines()) lines += line + "\n";
    text += lines;
  } catch (...) {
    text += "(unavailable)\n";
  }
  return text + "\n=== Traceback ===\n" + traceback;
}

void crash_logger(const std::exception_ptr& exception) noexcept {
  // Declared outside the try blocks: if building it fails it stays empty, and the log entry and
  // file are still attempted.
  std::string traceback;
  try {
    traceback = throw_site_traceback(exception);
  } catch (...) {
  }
  try {
    log_error("Unhandled exception (application crash)",
              {{"type", exception ? exception_type_name(exception) : std::string("Unknown")},
               {"value", utf8_truncate(exception_text(exception), kCrashValueLimit)},
               {"traceback", utf8_truncate(traceback, kCrashTracebackLimit)}},
              false);
  } catch (...) {
  }
  try {
    const std::string text = crash_report_text(traceback, g_include_env.load());
    // The traceback ends without a line break, so one is added. The empty test has to come first
    // because back() needs a character.
    write_crash_file(text.empty() || text.back() == '\n' ? text : text + "\n");
  } catch (...) {
  }
  const ExceptionHook previous = g_previous_hook.load();
  // The comparison keeps this function from calling itself without end.
  if (previous && previous != &crash_logger) previous(exception);
}

ExceptionHook install_crash_handler(bool include_env) {
  g_include_env.store(include_env);
  const ExceptionHook current = g_hook.load();
  // Installing twice must not make crash_logger its own predecessor, so the second call keeps the
  // hook saved by the first. The predecessor is stored before g_hook changes, so a crash in
  // between finds it in place.
  if (current != &crash_logger) g_previous_hook.store(current);
  g_hook.store(&crash_logger);
  install_uncaught_exception_hooks();
  return &crash_logger;
}

void run_thread_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    // Logging can throw as well, and in this noexcept function that would end the process the
    // guard is meant to keep alive.
    try {
      const std::exception_ptr exception = std::current_exception();
      const std::string name = thread_name.empty() ? std::string("unknown") : std::string(thread_name);
      log_error("Unhandled exception in thread '" + name + "'",
                {{"thread", name}, {"type", exception_type_name(exception)}}, exception);
    } catch (...) {
    }
  }
}

}  // namespace quillet
