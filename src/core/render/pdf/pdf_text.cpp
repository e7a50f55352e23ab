/*
 * Cleans text for drawing and splits a line of inline markup into plain text plus styled byte
 * ranges. One left-to-right scan serves both public parsers; a flag decides whether code and link
 * ranges are recorded, while bold ranges are recorded either way. Markup that is incomplete falls
 * through to the plain-text step and is drawn as typed, except for asterisks, which are dropped.
 */
#include "core/render/pdf/pdf_text.h"

#include <algorithm>
#include <optional>

#include "common/text.h"

namespace quillet::pdf {

namespace {

bool starts_web_address(std::string_view text, std::size_t i) {
  const std::string_view rest = text.substr(i);
  return starts_with(rest, "http://") || starts_with(rest, "https://");
}

bool ends_bare_address(char c) { return c == ' ' || c == '\t' || c == ')' || c == ']' || c == '\n'; }

// "[label](address)" at `i` with an http(s) address: label and address, and the position after it.
bool markdown_link_at(std::string_view text, std::size_t i, std::string_view& label, std::string_view& address,
                      std::size_t& after) {
  if (text[i] != '[') return false;
  const std::size_t close = text.find("](", i + 1);
  // A label may not span lines, so a "[" cannot pair with a "](" further down.
  if (close == std::string_view::npos || text.substr(i + 1, close - i - 1).find('\n') != std::string_view::npos)
    return false;
  const std::size_t end = text.find(')', close + 2);
  if (end == std::string_view::npos) return false;
  address = text.substr(close + 2, end - close - 2);
  // Other schemes, relative paths and addresses followed by a quoted title are refused, and the
  // brackets then stay visible as text.
  if (!starts_web_address(address, 0) || address.find_first_of(" \t") != std::string_view::npos) return false;
  label = text.substr(i + 1, close - i - 1);
  after = end + 1;
  return true;
}

// Good for one run only: the result is moved out at the end, and an open bold mark is not reset.
class InlineParser {
 public:
  explicit InlineParser(bool keep_marks) : keep_marks_(keep_marks) {}

  RichText run(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
      if (line[i] == '`') {
        const std::size_t close = line.find('`', i + 1);
        // An empty pair of backticks is not code; both marks are kept as text.
        if (close != std::string_view::npos && close > i + 1) {
          add(line.substr(i + 1, close - i - 1), keep_marks_ ? Span::code : std::optional<Span::Kind>());
          // Jumping past the closing mark leaves asterisks and links inside code untouched.
          i = close + 1;
          continue;
        }
      }
      // Must come before the single "*" test, which would otherwise swallow both marks one by one.
      if (starts_with(line.substr(i), "**")) {
        if (bold_start_) {
          // Offsets count bytes of the output, not of the line: "a **b** c" gives "a b c" with
          // bold from 2 to 3. The span is added when it closes, so spans inside it come earlier in
          // the list, which is therefore not sorted by start.
          out_.spans.push_back({Span::bold, *bold_start_, out_.text.size(), {}, {}});
          bold_start_.reset();
        } else {
          bold_start_ = out_.text.size();
        }
        i += 2;
        continue;
      }
      if (line[i] == '*') {
        ++i;
        continue;
      }
      std::string_view label, address;
      std::size_t after = 0;
      if (markdown_link_at(line, i, label, address, after)) {
        add_link(label, address);
        i = after;
        continue;
      }
      if (starts_web_address(line, i)) {
        std::size_t end = i;
        while (end < line.size() && !ends_bare_address(line[end])) ++end;
        add_link(line.substr(i, end - i), line.substr(i, end - i));
        i = end;
        continue;
      }
      // Taking at least one character guarantees progress when a "[" or "h" starts no link. The
      // run stops at each "h" because an address may begin there.
      std::size_t next = i + 1;
      while (next < line.size() && line[next] != '`' && line[next] != '*' && line[next] != '[' && line[next] != 'h')
        ++next;
      out_.text.append(line.substr(i, next - i));
      i = next;
    }
    // Bold that is never closed runs to the end of the line.
    if (bold_start_) out_.spans.push_back({Span::bold, *bold_start_, out_.text.size(), {}, {}});
    return std::move(out_);
  }

 private:
  void add(std::string_view text, std::optional<Span::Kind> kind) {
    const std::size_t begin = out_.text.size();
    out_.text.append(text);
    if (kind) out_.spans.push_back({*kind, begin, out_.text.size(), {}, {}});
  }

  void add_link(std::string_view label, std::string_view address) {
    const std::size_t begin = out_.text.size();
    out_.text.append(label);
    if (keep_marks_) out_.spans.push_back({Span::link, begin, out_.text.size(), std::string(address), {}});
  }

  bool keep_marks_;
  RichText out_;
  std::optional<std::size_t> bold_start_;
};

}  // namespace

std::string drawable_text(std::string_view text) {
  // Repair comes first, so the replacements below work on valid UTF-8.
  std::string valid = make_valid_utf8(text);
  std::replace(valid.begin(), valid.end(), '\0', ' ');
  // Square glyphs most fonts lack are drawn with their nearest relatives.
  valid = replace_all(std::move(valid), "\u2B1B", "\u25FC");
  valid = replace_all(std::move(valid), "\u25FE", "\u25FC");
  valid = replace_all(std::move(valid), "\u2B1C", "\u25FB");
  return replace_all(std::move(valid), "\u25FD", "\u25FB");
}

RichText parse_inline(std::string_view line) { return InlineParser(true).run(line); }

RichText plain_inline(std::string_view line) { return InlineParser(false).run(line); }

}  // namespace quillet::pdf
