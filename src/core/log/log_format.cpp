/*
 * Turns exceptions, stack traces, JSON context and facts about the process into the text that logs
 * and crash reports carry. The exception helpers rethrow the pointer they are given and catch it
 * again, the portable way to look inside one, and they accept a null pointer. format_traceback
 * joins their results with a stack that stack_up_to_throw_site may have shortened first. The home
 * path and number helpers at the end work on plain text alone.
 */
#include "core/log/log_format.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include "common/text.h"
#include "platform/folders.h"
#include "platform/process_info.h"

namespace quillet {

namespace {

std::string demangled(const char* name) {
#if defined(__GNUC__)
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it has to be released with std::free and not
  // delete.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  if (status == 0 && out) return out.get();
#endif
  return name;
}

// Must be called from inside a catch block.
std::string type_name_of_current() {
#if defined(__GNUC__)
  // This names thrown values that are not std::exception as well: throw 42 gives "int".
  if (const std::type_info* type = abi::__cxa_current_exception_type()) return demangled(type->name());
#endif
  return "Unknown";
}

// Pads labels to 11 characters, the length of "C++ runtime", so the colons line up; "PID" gets 8
// blanks.
std::string label_line(std::string_view label, const std::string& value) {
  std::string line(label);
  if (line.size() < 11) line.append(11 - line.size(), ' ');
  return line + ": " + value;
}

}  // namespace

std::string context_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Values other than strings become compact JSON. The replace handler matters because dump would
  // otherwise throw on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string format_context_block(const Json& context) {
  if (!context.is_object() || context.empty()) return {};
  // The block opens with a line break so that it can follow a message directly. An entry a with
  // the value 1 becomes the line "  a: 1" under "Context:".
  std::string block = "\nContext:";
  for (const auto& [key, value] : context.items()) block += "\n  " + key + ": " + context_value_text(value);
  return block;
}

std::string exception_type_name(const std::exception_ptr& exception) {
  if (!exception) return "Unknown";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    // typeid on the reference yields the type actually thrown, so a std::runtime_error is not
    // reported as std::exception.
    return demangled(typeid(e).name());
  } catch (...) {
    return type_name_of_current();
  }
}

std::string exception_text(const std::exception_ptr& exception) {
  if (!exception) return {};
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

// The last line is the type and, if there is one, the message, as in "std::runtime_error: boom".
// No line break follows it.
std::string format_traceback(const std::exception_ptr& exception, const std::string& stack) {
  if (!exception) return {};
  std::string text = "Traceback (most recent call last):\n" + stack;
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::string what = exception_text(exception);
  text += exception_type_name(exception);
  if (!what.empty()) text += ": " + what;
  return text;
}

std::string stack_up_to_throw_site(const std::string& stack) {
  const auto lines = split(stack, '\n');
  std::size_t end = lines.size();
  // Searching from the end finds the latest throw. The stack is expected with the oldest call
  // first: main, load, __cxa_throw, on_terminate is cut to main, load.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].find("__cxa_throw") != std::string::npos || lines[i].find("__cxa_rethrow") != std::string::npos ||
        lines[i].find("std::rethrow_exception") != std::string::npos) {
      end = i;
      break;
    }
  }
  // Without a throw marker there is nothing to cut by, so the stack is returned unchanged.
  if (end == lines.size()) return stack;
  std::string kept;
  for (std::size_t i = 0; i < end; ++i) kept += lines[i] + "\n";
  return kept;
}

std::vector<std::string> environment_lines() {
  const auto exe = platform::executable_path();
  return {
      label_line("C++ runtime", platform::runtime_description()),
      label_line("Platform", platform::os_description()),
      label_line("Executable", exe.empty() ? std::string("(unknown)") : exe.string()),
      label_line("PID", std::to_string(platform::process_id())),
      label_line("CWD", std::filesystem::current_path().string()),
  };
}

HomePathSanitizer::HomePathSanitizer(const std::optional<std::string>& home) {
  if (!home) return;
  std::string native = *home;
  while (native.size() > 1 && (native.back() == '/' || native.back() == '\\')) native.pop_back();
  // A root home ("/", "C:") would turn every path into "~"-soup: leave such homes alone.
  const bool is_root = native.empty() || native == "/" || native == "\\" || (native.size() == 2 && native[1] == ':');
  if (is_root) return;
  patterns_.push_back(native);
  // Paths may be written with either slash, so the home C:\Users\me is also looked for as
  // C:/Users/me.
  const std::string forward = replace_all(native, "\\", "/");
  if (forward != native) patterns_.push_back(forward);
}

std::string HomePathSanitizer::apply(std::string text) const {
  for (const auto& pattern : patterns_) text = replace_all(std::move(text), pattern, "~");
  return text;
}

std::optional<long long> parse_whole_number(std::string_view text) {
  std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  // std::from_chars accepts a minus but no plus, so the plus is taken off by hand. What follows
  // must not be a minus, or "+-5" would pass as -5.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be used up and fit the type: " +42 " gives 42, while "12x", an empty
  // text and a number too large for long long give nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string display_name_of(std::string_view tool_id) { return replace_all(std::string(tool_id), "_", " "); }

}  // namespace quillet
