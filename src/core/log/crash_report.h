#pragma once
// Last-resort handling of exceptions nothing else caught: the process-wide hook behind
// std::terminate, the guard for thread entry functions, and the crash report.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

/// @brief What runs for an exception that escaped everything (from the terminate handler).
using ExceptionHook = void (*)(const std::exception_ptr& exception);

/// @brief The standard hook: logs "Unhandled exception" at ERROR with the traceback and the
/// exception's type; prints a banner with the traceback when standard output is a terminal.
void handle_exception(const std::exception_ptr& exception) noexcept;

/// @brief Makes std::terminate run the current hook (at first `handle_exception`) for the
/// exception in flight, then abort. Runs when the logger starts; later calls do nothing.
void install_uncaught_exception_hooks();

/// @brief Writes a crash report: logs "Unhandled exception (application crash)", writes
/// `crash_YYYYMMDD_HHMMSS.log` into the log folder, then calls the hook it replaced. Every step
/// is guarded, so a broken logger still leaves the file.
void crash_logger(const std::exception_ptr& exception) noexcept;

/// @brief Remembers the hook installed now, makes `crash_logger` the hook and returns it.
/// With `include_env` the report starts with the environment block.
ExceptionHook install_crash_handler(bool include_env);

/// @brief The text of a crash report: with `include_env`, "=== Environment ===", the five
/// environment lines (or "(unavailable)"), an empty line and "=== Traceback ==="; then the traceback.
std::string crash_report_text(const std::string& traceback, bool include_env);

/// @brief Runs a thread's entry function; an exception escaping it is logged as
/// "Unhandled exception in thread '{thread_name}'" instead of ending the process.
void run_thread_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept;

}  // namespace quillet
