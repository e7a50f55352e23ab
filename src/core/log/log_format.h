#pragma once
// How log records and crash reports are put into words: context blocks, tracebacks, the
// environment block and the home-path sanitiser. Pure functions, shared by the logger and the
// crash handler.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet {

/// @brief "\nContext:" then "\n  key: value" per entry, in the map's order; empty for an empty
/// or non-object map. Strings appear without quotes, other values as JSON.
std::string format_context_block(const Json& context);

/// @brief The text form of one value in a context block.
std::string context_value_text(const Json& value);

/// @brief The name of the exception's dynamic type ("std::runtime_error"), "Unknown" when none.
std::string exception_type_name(const std::exception_ptr& exception);
/// @brief The exception's `what()`; empty for exceptions that are not `std::exception`.
std::string exception_text(const std::exception_ptr& exception);

/// @brief "Traceback (most recent call last):", the frames of `stack` (outermost first), then
/// "type: text" (or just the type when the text is empty). Empty without an exception.
std::string format_traceback(const std::exception_ptr& exception, const std::string& stack);

/// @brief `stack` (as from `platform::stack_trace_text`, innermost frame last) without the frames
/// of the runtime's throw machinery, so that a traceback taken where an exception ended the
/// program ends at the throw site. Unchanged when no throw frame is in it.
std::string stack_up_to_throw_site(const std::string& stack);

/// @brief The five lines of the environment block ("C++ runtime", "Platform", "Executable",
/// "PID", "CWD"), each "label: value" with the label left-aligned in 11 characters. Throws when
/// a fact cannot be collected.
std::vector<std::string> environment_lines();

/// @brief Replaces the user's home path by "~": the path as given and, where different, with
/// forward slashes. Literal and case-sensitive; nothing happens for an empty or root home.
class HomePathSanitizer {
 public:
  explicit HomePathSanitizer(const std::optional<std::string>& home);
  std::string apply(std::string text) const;

 private:
  std::vector<std::string> patterns_;
};

/// @brief A whole number in `text` (trimmed, optional sign); absent for anything else.
std::optional<long long> parse_whole_number(std::string_view text);

/// @brief The tool id with underscores as blanks ("Some_Tool" -> "Some Tool").
std::string display_name_of(std::string_view tool_id);

}  // namespace quillet
