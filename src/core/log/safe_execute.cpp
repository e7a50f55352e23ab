/*
 * Reports an exception caught by `safe_execute` to the log, to a terminal on stdout and, when
 * asked, through the installed error box. Each of these steps has its own try block, so a failure
 * in one does not keep the next from running.
 */
#include "core/log/safe_execute.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "core/log/log_format.h"
#include "platform/fault_dump.h"
#include "platform/process_info.h"

namespace quillet {

namespace {

std::mutex& dialog_mutex() {
  static std::mutex m;
  return m;
}

ErrorDialogOperation& dialog_operation() {
  static ErrorDialogOperation operation;
  return operation;
}

}  // namespace

void set_error_dialog_operation(ErrorDialogOperation operation) {
  std::lock_guard lock(dialog_mutex());
  dialog_operation() = std::move(operation);
}

namespace detail {

void report_failed_operation(std::string_view error_message, bool show_dialog, void* parent,
                             const LogContext& context) noexcept {
  // Taken once at the top, so all steps below describe the same exception.
  const std::exception_ptr exception = std::current_exception();
  std::string what;
  try {
    what = exception_text(exception);
    log_error(std::string(error_message) + ": " + what, context, exception);
  } catch (...) {
  }
  try {
    if (platform::stdout_is_terminal()) {
      const std::string rule(60, '=');
      const std::string banner = "\n" + rule + "\nERROR: " + std::string(error_message) + "\n" + rule + "\n" +
                                 format_traceback(exception, platform::stack_trace_text(1)) + "\n" + rule + "\n\n";
      std::fputs(banner.c_str(), stdout);
      std::fflush(stdout);
    }
  } catch (...) {
  }
  if (!show_dialog) return;
  try {
    ErrorDialogOperation operation;
    {
      // Copied under the lock but called after its release: a box may stay open for long, and an
      // operation that installs another one would otherwise deadlock.
      std::lock_guard lock(dialog_mutex());
      operation = dialog_operation();
    }
    if (operation) operation(parent, std::string(error_message), what);
  } catch (...) {
  }
}

}  // namespace detail

}  // namespace quillet
