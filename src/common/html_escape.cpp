/*
 * Replaces markup characters with entities and turns references back into characters. Both
 * directions make a single pass from left to right and never rescan their output, so "&amp;lt;"
 * unescapes to "&lt;" and not to "<".
 */
#include "common/html_escape.h"

#include <array>
#include <charconv>
#include <utility>

#include "common/text.h"

namespace quillet::html {

// Copies the runs between markup characters whole: most text has none.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  // Everything before this index is already in `out`; the text from here to `i` is still owed.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        if (attribute) entity = "&quot;";
        break;
      default:
        break;
    }
    // Also taken by a double quote outside attributes, which stays in the pending run.
    if (entity.empty()) continue;
    out.append(text.data() + copied, i - copied);
    out += entity;
    copied = i + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_escaped(out, text, false);
  return out;
}

std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_escaped(out, text, true);
  return out;
}

std::string unescape_html(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // The names include the semicolon, so "&amp" without one stays as it is.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed{
      {{"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}, {"apos;", "'"}, {"nbsp;", "\xC2\xA0"}}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    bool done = false;
    for (const auto& [name, value] : kNamed) {
      if (rest.substr(0, name.size()) == name) {
        out += value;
        i += 1 + name.size();
        done = true;
        break;
      }
    }
    if (!done && !rest.empty() && rest[0] == '#') {
      const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      const std::size_t digits_at = hex ? 2 : 1;
      const std::size_t semi = rest.find(';');
      // Needs at least one digit and a nearby semicolon. For "&#x41;" the digits start at 2 and
      // the semicolon is at 4; the value is 65, "A", and `i` moves on by 6.
      if (semi != std::string_view::npos && semi > digits_at && semi < 12) {
        unsigned long value = 0;
        auto [ptr, ec] = std::from_chars(rest.data() + digits_at, rest.data() + semi, value, hex ? 16 : 10);
        // The number must parse up to the semicolon; stray characters or an overflow leave the
        // reference as plain text.
        if (ec == std::errc() && ptr == rest.data() + semi) {
          // Zero, surrogates and values beyond Unicode's range become U+FFFD.
          const bool valid = value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
          append_utf8(out, valid ? static_cast<char32_t>(value) : U'\uFFFD');
          i += 1 + semi + 1;
          done = true;
        }
      }
    }
    // Copies just the "&"; what follows is then read as ordinary text.
    if (!done) out += text[i++];
  }
  return out;
}

}  // namespace quillet::html
