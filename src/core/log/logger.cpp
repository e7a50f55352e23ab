// Placeholder until the spdlog-based logger lands: writes to standard error, never throws.
#include "core/log/logger.h"

#include <exception>
#include <iostream>
#include <mutex>

#include "common/env.h"

namespace quillet {

namespace {
std::mutex& out_mutex() {
  static std::mutex m;
  return m;
}
void emit(std::string_view level, std::string_view message, const LogContext& context) noexcept {
  try {
    std::lock_guard lock(out_mutex());
    std::cerr << "[" << level << "] " << message;
    if (context.is_object() && !context.empty()) std::cerr << " " << context.dump();
    std::cerr << '\n';
  } catch (...) {
  }
}
}  // namespace

void log_debug(std::string_view) {}
void log_info(std::string_view m, const LogContext& c) { emit("INFO", m, c); }
void log_warning(std::string_view m, const LogContext& c) { emit("WARNING", m, c); }
void log_error(std::string_view m, const LogContext& c, bool) { emit("ERROR", m, c); }
void log_exception(std::string_view m, std::string_view level, const LogContext& c) { emit(level, m, c); }
void log_swallowed_exception(std::string_view m, const LogContext& c, std::string_view level) {
  if (env_truthy("LOG_SWALLOWED_EXCEPTIONS")) emit(level, m, c);
}
void log_swallowed_exception_once(std::string_view, std::string_view m, const LogContext& c, std::string_view level) {
  log_swallowed_exception(m, c, level);
}

}  // namespace quillet
