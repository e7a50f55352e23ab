/*
 * Turns fragments of HTML and percent-encoded names into plain text with single passes over the
 * input, not with a parser. Each function stands alone except html_to_plain, which builds on
 * strip_html_tags.
 */
#include "core/import/html_text.h"

#include "common/html_escape.h"
#include "common/text.h"

namespace quillet {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string strip_html_tags(std::string_view html, std::string_view replacement) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    const std::size_t gt = html.find('>', lt);
    // A "<" that is never closed is text: "<b>Hi</b> 1 < 2" gives "Hi 1 < 2".
    if (gt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    out.append(replacement);
    i = gt + 1;
  }
  return out;
}

// Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as the visible text
// "<b>".
std::string html_to_plain(std::string_view html) { return trim(html::unescape_html(strip_html_tags(html))); }

std::string percent_decode_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex sequence stays as it is, such as the "%" in "100%".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return make_valid_utf8(out);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (is_space(c)) {
      // Stays false while nothing is written, which drops leading blanks; trailing ones are never
      // followed by a character and so never written.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace quillet
