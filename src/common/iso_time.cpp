/*
 * Turns a written date and time into an IsoDateTime, or into nothing when a part does not fit. One
 * position moves left to right through the text: read_digits and expect step past a match and
 * leave the position alone on a mismatch. The seconds, the fraction and the zone are optional, and
 * text still unread at the end makes the whole input unreadable.
 */
#include "common/iso_time.h"

namespace quillet {

namespace {

bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  long long micros = 0;
  if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, d))
    return std::nullopt;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi)) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!read_digits(text, pos, 2, s)) return std::nullopt;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      const std::size_t start = pos;
      // The first digit counts 100000 microseconds and each further one a tenth of that, so ".25"
      // gives 200000 + 50000 = 250000. After six digits scale is 0, and later digits are consumed
      // without adding anything.
      for (long long scale = 100000; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10)
        micros += (text[pos] - '0') * scale;
      if (pos == start) return std::nullopt;
    }
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // read_digits checks only the digits, so the ranges are checked here: ok() refuses a date such
  // as 30 February, and a second of 60 is refused too.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  IsoDateTime out;
  out.wall = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
  out.fraction = microseconds{micros};
  if (pos == text.size()) return out;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    out.offset = seconds(0);
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh)) return std::nullopt;
    if (pos < text.size()) {
      if (text[pos] == ':') ++pos;
      if (!read_digits(text, pos, 2, om)) return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800 seconds.
    out.offset = seconds(sign * (oh * 3600 + om * 60));
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace quillet
