#pragma once
// The text of an exception for logs and messages, whatever was thrown.
#include <cstddef>
#include <exception>
#include <string>

namespace quillet {

/// @brief `what()` of the exception, cut to `limit` code points; "unknown error" when it is
/// not a std::exception, has an empty text, or there is none.
std::string exception_message(const std::exception_ptr& error, std::size_t limit = 600);
/// @brief `exception_message` of the exception being handled (call inside a catch block).
std::string current_exception_message(std::size_t limit = 600);

}  // namespace quillet
