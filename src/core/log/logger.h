#pragma once
// The program's log calls. None of them ever throws; all are safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quillet {

/// @brief Named values appended to a log line as a context block; a JSON object (null = none).
using LogContext = Json;

void log_debug(std::string_view message);
void log_info(std::string_view message, const LogContext& context = {});
void log_warning(std::string_view message, const LogContext& context = {});
/// @brief Logs at ERROR and opens the run's error log. With `exc_info`, the exception being
/// handled (if any) is appended.
void log_error(std::string_view message, const LogContext& context = {}, bool exc_info = true);
/// @brief For use inside a catch block: the message, the context and the current exception.
void log_exception(std::string_view message, std::string_view level = "warning", const LogContext& context = {});
/// @brief Replacement for an empty catch block: logs only when LOG_SWALLOWED_EXCEPTIONS is on.
void log_swallowed_exception(std::string_view message, const LogContext& context = {},
                             std::string_view level = "warning");
/// @brief As `log_swallowed_exception`, at most once per key per process.
void log_swallowed_exception_once(std::string_view key, std::string_view message, const LogContext& context = {},
                                  std::string_view level = "warning");

}  // namespace quillet
