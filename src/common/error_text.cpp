/*
 * Rethrows a stored exception to learn its type and turn it into text.
 */
#include "common/error_text.h"

#include "common/text.h"

namespace quillet {

std::string exception_message(const std::exception_ptr& error, std::size_t limit) {
  // Rethrowing a null pointer is undefined behaviour, so it is answered first.
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    return text.empty() ? std::string("unknown error") : utf8_truncate(text, limit);
  } catch (...) {
    return "unknown error";
  }
}

std::string current_exception_message(std::size_t limit) { return exception_message(std::current_exception(), limit); }

}  // namespace quillet
