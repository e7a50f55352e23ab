#pragma once
// Runs an operation and turns an exception into a logged error (and optionally a message box).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/log/logger.h"

namespace quillet {

/// @brief Shows the error box of a failed operation: `parent` is the owning window or null,
/// `error_message` the caller's phrase, `error_text` the exception's text. Installed by the user
/// interface, which words the box; until then `safe_execute` shows no box.
using ErrorDialogOperation =
    std::function<void(void* parent, const std::string& error_message, const std::string& error_text)>;
void set_error_dialog_operation(ErrorDialogOperation operation);

namespace detail {
/// @brief Logs the exception in flight for `safe_execute`, prints a banner on a terminal and
/// shows the error box when asked. Call only from a catch block.
void report_failed_operation(std::string_view error_message, bool show_dialog, void* parent,
                             const LogContext& context) noexcept;
}  // namespace detail

/// @brief Runs `func`. Returns its result (true for a void `func`); on an exception, logs it
/// as "{error_message}: {exception text}" and returns nothing (false for a void `func`).
template <class Func>
auto safe_execute(Func&& func, std::string_view error_message = "Operation failed", bool show_dialog = false,
                  void* parent = nullptr, const LogContext& context = {}) {
  using Result = std::invoke_result_t<Func&>;
  if constexpr (std::is_void_v<Result>) {
    try {
      func();
      return true;
    } catch (...) {
      detail::report_failed_operation(error_message, show_dialog, parent, context);
      return false;
    }
  } else {
    try {
      return std::optional<Result>(func());
    } catch (...) {
      detail::report_failed_operation(error_message, show_dialog, parent, context);
      return std::optional<Result>();
    }
  }
}

}  // namespace quillet
