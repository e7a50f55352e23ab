/*
 * Turns the raw text of a request head into a `RequestHead` and answers the questions later steps
 * ask of it: body length, named host, path, query and a loggable target. `parse_request_head`
 * comes first, since the other functions rely on its lower-cased names and trimmed values. The
 * functions keep no state and touch no socket, so they depend only on their arguments. Bad input
 * is reported through return values: an error code, a kind or an absent optional.
 */
#include "core/receiver/http_types.h"

#include "common/text.h"

namespace quillet {

// The lookup is exact, so the caller must pass the name in lower case: "Host" finds nothing. Null
// means the header was not sent, while a blank one gives a pointer to an empty string. The pointer
// goes into `headers` and dies with that entry.
const std::string* RequestHead::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? nullptr : &it->second;
}

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower ('A' 0x41 becomes 0x61) without letting
  // neighbours in: '@' becomes 0x60 and '[' becomes 0x7b, both just outside a to z.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool all_token_chars(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// Lines are split at CRLF only, so a lone CR or LF is still inside the text and is refused here.
// Tabs, bytes from 0x80 up and an empty value pass.
bool valid_field_value(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An incomplete or non-hex escape is kept as it stands instead of failing: "%41+b" gives "A b",
// "5%" and "%zz" stay unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// `out` is filled as parsing proceeds, so it may hold a partial head unless the result is `none`;
// `peer` is left alone. Reaching the empty line is the one way to succeed, and text after it is
// not looked at.
HeadError parse_request_head(std::string_view text, RequestHead& out) {
  std::size_t pos = 0;
  auto next_line = [&](std::string_view& line) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) return false;
    line = text.substr(pos, end - pos);
    pos = end + 2;
    return true;
  };
  std::string_view line;
  if (!next_line(line)) return HeadError::malformed;
  const std::size_t sp1 = line.find(' ');
  // A missing first space is carried over as npos, so the next test covers both. "GET /a HTTP/1.1"
  // has its spaces at 3 and 6, which makes the target the two characters from 4.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return HeadError::malformed;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!all_token_chars(method) || target.empty() || !valid_field_value(target) ||
      target.find_first_of(" \t") != std::string_view::npos)
    return HeadError::malformed;
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return HeadError::malformed;
  out.method = std::string(method);
  out.target = std::string(target);
  out.version = std::string(version);
  out.headers.clear();
  while (next_line(line)) {
    if (line.empty()) return HeadError::none;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeadError::malformed;
    const std::string_view name = line.substr(0, colon);
    if (!all_token_chars(name)) return HeadError::malformed;  // also refuses folded lines
    const std::string_view value = line.substr(colon + 1);
    if (!valid_field_value(value)) return HeadError::malformed;
    // `emplace` does not overwrite, which is how the first value of a repeated header stays.
    auto [it, added] = out.headers.emplace(ascii_lower(name), trim(value));
    // Two Host lines leave it open which one a proxy or the receiver believes.
    if (!added && it->first == "host") return HeadError::malformed;
  }
  return HeadError::malformed;  // no empty line ends the head
}

// One leading sign is accepted: "+5" gives 5, "-0" gives 0 and "-3" is `negative`. A blank value,
// a bare sign or any other non-digit is `invalid`, which differs from `missing`.
ContentLength parse_content_length(const RequestHead& head) {
  const std::string* raw = head.header("content-length");
  if (!raw) return {};
  std::string_view text = *raw;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {ContentLength::Kind::invalid, 0};
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {ContentLength::Kind::invalid, 0};
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // The bound is tested before multiplying, so the sum cannot wrap. Once at SIZE_MAX the value
    // exceeds the bound for each further digit and stays there.
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  if (negative && value != 0) return {ContentLength::Kind::negative, 0};
  return {ContentLength::Kind::value, value};
}

std::optional<std::string> request_host(const RequestHead& head) {
  const std::string_view target = head.target;
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && target.substr(0, 1) != "/") {
    std::string_view authority = target.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User info goes, the port stays: "u@h:80" gives "h:80".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(authority);
  }
  if (const std::string* host = head.header("host")) return *host;
  return std::nullopt;
}

std::string redact_query_value(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view query = target.substr(q + 1);
  std::string_view fragment;
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) {
    fragment = query.substr(hash);
    query = query.substr(0, hash);
  }
  bool first = true;
  for (const std::string& part : split(query, '&')) {
    if (!first) out += '&';
    first = false;
    const std::size_t eq = part.find('=');
    // Names are compared decoded, so "%74oken=abc" is masked for `token` too, yet written back as
    // sent: "%74oken=***".
    if (eq != std::string::npos && percent_decode(std::string_view(part).substr(0, eq)) == name)
      out += part.substr(0, eq + 1) + "***";
    else
      out += part;
  }
  return out + std::string(fragment);
}

void split_target(std::string_view target, std::string& path, std::string& query) {
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && target.substr(0, 1) != "/") {
    const std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // The fragment is cut before the query is sought, so a "?" behind "#" starts no query:
  // "/a#b?x=1" gives "/a" and an empty query.
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  const std::size_t q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

std::string route_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

QueryMap parse_query(std::string_view query) {
  QueryMap out;
  // Splitting comes before decoding, so an escaped separator stays in its value: "a=1%262&a=3"
  // gives `a` the values "1&2" and "3".
  for (const std::string& part : split(query, '&')) {
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    // A name without "=" carries no value, as with the usual form decoding.
    if (eq == std::string::npos) continue;
    out[percent_decode(std::string_view(part).substr(0, eq))].push_back(
        percent_decode(std::string_view(part).substr(eq + 1)));
  }
  return out;
}

}  // namespace quillet
