/*
 * Formats time points as text: to_tm breaks a time into UTC or local calendar fields, and format
 * runs strftime over them. Only utc_iso_now reads the replaceable wall clock; the local functions
 * use the time they are given.
 */
#include "common/time_text.h"

#include <ctime>

#include "common/wall_clock.h"

namespace quillet {

namespace {
std::tm to_tm(std::chrono::system_clock::time_point tp, bool utc) {
  const std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm out{};
#ifdef _WIN32
  // The Windows functions take the result first, the POSIX ones take it second.
  utc ? gmtime_s(&out, &t) : localtime_s(&out, &t);
#else
  utc ? gmtime_r(&t, &out) : localtime_r(&t, &out);
#endif
  return out;
}

std::string format(const std::tm& tm, const char* pattern) {
  char buf[512];
  // strftime returns 0 when the text does not fit into the buffer, which makes the result empty.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string utc_iso(std::chrono::system_clock::time_point tp) { return format(to_tm(tp, true), "%Y-%m-%dT%H:%M:%SZ"); }
std::string utc_iso_now() { return utc_iso(wall_clock_now()); }
std::string local_display_time(std::chrono::system_clock::time_point tp) {
  return format(to_tm(tp, false), "%Y-%m-%d %H:%M:%S");
}
std::string local_file_stamp(std::chrono::system_clock::time_point tp) {
  return format(to_tm(tp, false), "%Y%m%d_%H%M%S");
}
std::string local_strftime(const std::string& pattern, std::chrono::system_clock::time_point tp) {
  if (pattern.empty() || pattern.size() > 200) return {};
  return format(to_tm(tp, false), pattern.c_str());
}

}  // namespace quillet
