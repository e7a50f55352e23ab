#pragma once
// The program's log calls. None of them ever throws; all are safe from any thread.
//
// Outputs: the console ("[LEVEL] message"), `run_latest.log` (truncated at each start), an
// `error_YYYYMMDD_HHMMSS.log` opened at the run's first error, and `fault_latest.log`, which
// receives the stacks of all threads when the process dies of a fatal fault. The logger starts
// at the first log call (or `init_logging`) in the folder `info_log` beside the executable.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quillet {

/// @brief Named values appended to a log line as a context block; a JSON object (null = none).
using LogContext = Json;

/// @brief Starts the process logger once; later calls without a folder do nothing. With
/// `folder`, the logger (re)starts writing into that folder, which tests and tools use to keep
/// their logs apart.
void init_logging(const std::optional<std::filesystem::path>& folder = std::nullopt);
/// @brief The folder the logger writes into (starts the logger if needed).
std::filesystem::path log_folder();
/// @brief This run's error log, absent until the first error opened it.
std::optional<std::filesystem::path> error_log_path();

void log_debug(std::string_view message);
/// @brief Logs at INFO; with LOG_INFO_TO_FILE on ("1", "true", "yes"), opens the error log first.
void log_info(std::string_view message, const LogContext& context = {});
/// @brief Logs at WARNING; reaches the error log only when that is already open.
void log_warning(std::string_view message, const LogContext& context = {});
/// @brief Logs at ERROR and opens the run's error log. With `exc_info`, the exception being
/// handled (if any) is appended.
void log_error(std::string_view message, const LogContext& context = {}, bool exc_info = true);
/// @brief Logs at ERROR with the traceback of an explicit exception.
void log_error(std::string_view message, const LogContext& context, const std::exception_ptr& exception);
/// @brief For use inside a catch block: the message, the context and the current exception.
/// Level "error" opens the error log; "warning"/"warn" logs at WARNING; anything else at INFO.
void log_exception(std::string_view message, std::string_view level = "warning", const LogContext& context = {});
/// @brief Replacement for an empty catch block: logs only when LOG_SWALLOWED_EXCEPTIONS is on.
void log_swallowed_exception(std::string_view message, const LogContext& context = {},
                             std::string_view level = "warning");
/// @brief As `log_swallowed_exception`, at most once per key per process. The key counts as seen
/// at its first call even when LOG_SWALLOWED_EXCEPTIONS is off then.
void log_swallowed_exception_once(std::string_view key, std::string_view message, const LogContext& context = {},
                                  std::string_view level = "warning");

}  // namespace quillet
