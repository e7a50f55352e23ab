/*
 * Turns a conversation into plain text: header lines, then each message body passed through a
 * chain of rewrites. `render_text` collects the lines and calls `text_body` for each message,
 * which handles pictures, charts, shopping links, tables and product markers in a fixed order.
 * Table realignment works on whole lines: a header row followed by a separator row with the same
 * cell count starts a table, whose rows are split into cells and printed again, padded by
 * `display_width`. The link mark is read from `shopping_site()` at each call, so the site has to
 * be named before rendering.
 */
#include "core/render/text_renderer.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/markdown_renderer.h"
#include "core/render/markers.h"
#include "core/render/render_settings.h"
#include "core/render/shopping_site.h"

namespace quillet {

namespace {

// Also the shortest run of dashes in a printed separator, since `aligned_table` writes one dash
// per column of width: a one-letter column still gets "---".
constexpr std::size_t kMinColumnWidth = 3;

std::string_view strip_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool looks_like_table_row(std::string_view line) {
  const std::string_view s = strip_spaces(line);
  return s.size() >= 2 && s.front() == '|' && s.back() == '|';
}

std::vector<std::string> split_table_cells(std::string_view line) {
  std::string_view s = line;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '|') s.remove_prefix(1);
  if (!s.empty() && s.back() == '|') s.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Tested before the plain bar, because the backslash has to take the bar after it along: `a \|
    // b | c` gives the cells "a | b" and "c". A backslash before any other character is kept.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (s[i] == '|') {
      cells.push_back(trim(cell));
      cell.clear();
    } else {
      cell += s[i];
    }
  }
  // The last cell has no bar after it, so it is added here. An empty line therefore gives one
  // empty cell, not an empty list.
  cells.push_back(trim(cell));
  return cells;
}

namespace {

// A separator cell: optional ":", one or more "-", optional ":" (spaces around allowed).
bool is_separator_cell(std::string_view cell) {
  cell = strip_spaces(cell);
  if (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
  if (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
  // The emptiness test is needed because all_of is true for an empty range; without it a blank
  // cell or a lone ":" would pass as a separator.
  return !cell.empty() && std::all_of(cell.begin(), cell.end(), [](char c) { return c == '-'; });
}

}  // namespace

std::size_t table_separator_cells(std::string_view line) {
  std::string_view s = strip_spaces(line);
  if (!s.empty() && s.front() == '|') s.remove_prefix(1);
  if (!s.empty() && s.back() == '|') s.remove_suffix(1);
  std::size_t count = 0;
  for (const std::string& cell : split(s, '|')) {
    if (!is_separator_cell(cell)) return 0;
    ++count;
  }
  // A line "---" counts one cell and gives 0, so a horizontal rule is not taken for a separator
  // row.
  return count >= 2 ? count : 0;
}

namespace {

std::string pad(const std::string& cell, std::size_t width) {
  const std::size_t used = display_width(cell);
  // The comparison also guards the subtraction: the sizes are unsigned, and a cell wider than
  // `width` would wrap around to a huge count.
  return used >= width ? cell : cell + std::string(width - used, ' ');
}

std::string format_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line = "| ";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c) line += " | ";
    line += pad(cells[c], widths[c]);
  }
  return line + " |";
}

// Needs at least one row, the header, which fixes the number of columns. For the header "Name",
// "数" and a row "x", "10" the widths are 4 and 3: "数" takes two columns and gets one space, "x"
// gets three.
std::vector<std::string> aligned_table(std::vector<std::vector<std::string>> rows) {
  const std::size_t columns = rows.front().size();
  std::vector<std::size_t> widths(columns, kMinColumnWidth);
  for (auto& row : rows) {
    // Short rows gain empty cells and longer ones lose the cells beyond the header's, so
    // `format_row` can index `widths` by cell.
    row.resize(columns);
    for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], display_width(row[c]));
  }
  std::vector<std::string> out;
  out.push_back(format_row(rows.front(), widths));
  std::vector<std::string> dashes;
  dashes.reserve(widths.size());
  for (std::size_t w : widths) dashes.emplace_back(w, '-');
  out.push_back(format_row(dashes, widths));
  for (std::size_t r = 1; r < rows.size(); ++r) out.push_back(format_row(rows[r], widths));
  return out;
}

// The order matters. Links are reduced before tables are realigned, so widths are measured on the
// text that is shown. Line ends are unified first because a "\r" after the closing bar would keep
// a line from being seen as a table row. Product markers come last, so the text put in for them is
// neither searched for links nor realigned.
std::string text_body(const Message& message) {
  std::string body = message_text(message, CodeMarkerStyle::plain, ImageMarkerMode::mark);
  body = substitute_chart_markers_text(body);
  body = reduce_shopping_links(body);
  body = realign_markdown_tables(unify_line_ends(body));
  return substitute_product_markers_text(body);
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (char32_t c : utf8_to_u32(text)) {
    // Skipped before the lookup, so a tab or a line break adds nothing to the width.
    if (c < 0x20 || c == 0x7F) continue;
    const int eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    width += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH || eaw == U_EA_AMBIGUOUS) ? 2 : 1;
  }
  return width;
}

std::string realign_markdown_tables(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return std::string(text);
  const std::vector<std::string> lines = split(text, '\n');
  std::vector<std::string> out;
  out.reserve(lines.size());
  std::size_t i = 0;
  while (i < lines.size()) {
    if (looks_like_table_row(lines[i]) && i + 1 < lines.size()) {
      auto header = split_table_cells(lines[i]);
      // Equal counts are required: a three-column header over a two-column separator is copied
      // unchanged. The separator itself is not passed on, as `aligned_table` prints a new one of
      // plain dashes, without alignment colons.
      if (header.size() >= 2 && table_separator_cells(lines[i + 1]) == header.size()) {
        std::vector<std::vector<std::string>> rows{std::move(header)};
        std::size_t next = i + 2;
        // The table ends at the first line that is not framed by bars, and the outer loop goes on
        // from there.
        while (next < lines.size() && looks_like_table_row(lines[next]))
          rows.push_back(split_table_cells(lines[next++]));
        for (auto& line : aligned_table(std::move(rows))) out.push_back(std::move(line));
        i = next;
        continue;
      }
    }
    out.push_back(lines[i++]);
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '\n';
    joined += out[k];
  }
  return joined;
}

std::string reduce_shopping_links(std::string_view text) {
  const std::string mark = shopping_site().results_link_mark;
  // An empty mark would be found in every address and strip all web links, so no named site means
  // no change.
  if (mark.empty() || text.find(mark) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view label = text.substr(open + 1, close - open - 1);
    bool replaced = false;
    // For "[a [b](address)" the first "[" yields the label "a [b" and is passed over; the second
    // yields "b" and can match. Taking substr at `close + 1` is valid even when "]" ends the text:
    // it gives an empty view.
    if (label.find('[') == std::string_view::npos && label.find('\n') == std::string_view::npos &&
        text.substr(close + 1, 1) == "(") {
      const std::size_t address_begin = close + 2;
      const std::size_t address_end = text.find_first_of(") \t\r\n", address_begin);
      // Stopping at white space as well means that an address followed by a title, or broken over
      // lines, is left as it was.
      if (address_end != std::string_view::npos && text[address_end] == ')') {
        const std::string_view address = text.substr(address_begin, address_end - address_begin);
        if ((starts_with(address, "http://") || starts_with(address, "https://")) &&
            address.find(mark) != std::string_view::npos) {
          out.append(text.substr(pos, open - pos));
          out.append(label);
          pos = address_end + 1;
          replaced = true;
        }
      }
    }
    if (!replaced) {
      // Go on after this "[", so a later "[" inside the same stretch can still start a link.
      out.append(text.substr(pos, open + 1 - pos));
      pos = open + 1;
    }
  }
  // Everything from `pos` on is still uncopied, whether the loop ran to the end or broke off for
  // want of a bracket.
  out.append(text.substr(pos));
  return out;
}

std::string render_text(const std::string& title, const std::string& url, const std::string& ts,
                        const std::vector<Message>& messages, const std::optional<std::string>& tags,
                        bool is_temporary_chat, const RendererExtras& extras, const Json& settings) {
  const ScopedLanguage language(get_lang());  // one language for the page, decided once
  const DisplaySwitches switches = read_display_switches(settings);
  std::vector<std::string> lines{title};
  if (switches.timestamp) lines.push_back(t("meta.saved_at") + " " + ts);
  if (switches.url) lines.push_back(t("meta.url") + " " + address_display(url, is_temporary_chat));
  // Trimming is only for the blank test; the tags are printed as given.
  if (switches.tags && tags && !trim(*tags).empty()) lines.push_back(t("meta.tags") + " " + *tags);
  lines.emplace_back();

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    lines.push_back("----- " + std::to_string(i + 1) + ". " + message_role_label(message, extras) + " -----");
    lines.push_back(text_body(message));
    lines.emplace_back();
  }
  return finish_document(lines);
}

// The closure holds its own extras, so the renderer can outlive the caller's.
TextRenderer make_text_renderer(RendererExtras extras) {
  return [extras = std::move(extras)](const std::string& title, const std::string& url, const std::string& ts,
                                      const std::vector<Message>& messages, const std::optional<std::string>& tags,
                                      bool is_temporary_chat, const Json& settings) {
    return render_text(title, url, ts, messages, tags, is_temporary_chat, extras, settings);
  };
}

}  // namespace quillet
