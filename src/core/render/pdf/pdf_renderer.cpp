/*
 * Turns a conversation into a PDF: title, metadata lines, then the messages in order, returned as
 * bytes or written to a new file. A document object picks a layout for each message by its role
 * and breaks the text into headings, lists, quotes, code boxes and bubbles, leaving tables,
 * pictures, products and charts to the figure functions. All of them share one canvas, whose
 * current position moves down as things are drawn, so the order of calls is the order on the page.
 * Anything that must stay together asks for room before it reads that position. Texts and code
 * lines above a size limit are laid out in pieces and lose their inline styling or colours.
 */
#include "core/render/pdf/pdf_renderer.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "common/file_io.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/highlight.h"
#include "core/render/html/html_blocks.h"
#include "core/render/markers.h"
#include "core/render/pdf/pdf_blocks.h"
#include "core/render/pdf/pdf_canvas.h"
#include "core/render/pdf/pdf_draw.h"
#include "core/render/pdf/pdf_fonts.h"
#include "core/render/pdf/pdf_text.h"
#include "core/render/render_settings.h"
#include "platform/large_buffers.h"

namespace quillet {

namespace pdf {

namespace {

// Pango lays out a paragraph as a whole and shapes what is left of a long run again for every
// line it breaks, so a text far longer than any page is laid out in pieces: longer than
// kMaxPieceBytes, it is cut into pieces of about kPieceBytes (after a space when one is near), so
// a megabyte without a line break costs linear time.
constexpr std::size_t kMaxPieceBytes = 4096;
constexpr std::size_t kPieceBytes = 1024;

// Empty lines are kept, so a line's index here is its index in the text; code_lines relies on this
// to match colours to lines. One carriage return at the end of a line is dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string& line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Cuts without losing anything: the pieces joined together give the text back, as a space at a cut
// stays with the piece before it.
std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (text.size() - pos > kPieceBytes) {
    // The loop condition guarantees that this index is inside the text. The step back below leaves
    // UTF-8 continuation bytes, so a character isn't split between two pieces.
    std::size_t cut = pos + kPieceBytes;
    while (cut > pos && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // Looks for a space only in the second half of the piece, so pieces don't become tiny. A last
    // space at offset 1000 puts the cut at 1001.
    for (std::size_t space = cut; space > pos + kPieceBytes / 2; --space) {
      if (text[space - 1] == ' ') {
        cut = space;
        break;
      }
    }
    pieces.push_back(text.substr(pos, cut - pos));
    pos = cut;
  }
  pieces.push_back(text.substr(pos));
  return pieces;
}

// Needs three or more of one and the same mark: "---" and "*****" are rules, "-*-" and "- - -" are
// not.
bool is_rule(const std::string& trimmed) {
  if (trimmed.size() < 3) return false;
  const char c = trimmed[0];
  if (c != '-' && c != '*' && c != '_') return false;
  return trimmed.find_first_not_of(c) == std::string::npos;
}

// False past the end, so a lone "#" or "-" is not taken for a heading or a list item.
bool space_at(const std::string& s, std::size_t i) { return i < s.size() && (s[i] == ' ' || s[i] == '\t'); }

// Stops at the string's length at the latest, which substr accepts and answers with an empty
// string.
std::size_t skip_spaces(const std::string& s, std::size_t i) {
  while (space_at(s, i)) ++i;
  return i;
}

// One wrapped line of code, as a line number within its layout; lines wrapped from the same piece
// share that layout.
struct CodeLine {
  LayoutPtr layout;
  int index;
};

// Draws the messages onto a canvas it doesn't own. The canvas and the extras are held by reference
// and must outlive it. It keeps no state of its own between calls: progress down the page is the
// canvas position.
class Document {
 public:
  Document(Canvas& canvas, const RendererExtras& extras) : c_(canvas), g_(canvas.geo()), extras_(extras) {}

  void title(const std::string& text) {
    const TextStyle style{nullptr, static_cast<double>(c_.settings().title_size)};
    // The title gets no inline parsing, so asterisks or backticks in it print as typed.
    paragraph({drawable_text(text), {}}, style, g_.left, g_.width, colour::heading, g_.line_height * 1.3, true);
    c_.y += g_.gap;
  }

  void metadata(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    const TextStyle style{nullptr, body() - 1.0};
    for (const std::string& line : lines)
      paragraph({drawable_text(line), {}}, style, g_.left, g_.width, colour::meta, g_.line_height * 0.85, true);
    c_.y += g_.gap;
  }

  // `previous` is null for the first message and matters only to participants, who don't repeat a
  // name. Roles not named here, "assistant" and "tool" among them, take the last branch.
  void message(const Message& message, const Message* previous) {
    if (message.role == "user")
      user_message(message);
    else if (message.role == "system")
      system_message(message);
    else if (message.role == "participant")
      participant_message(message, previous);
    else
      other_message(message);
  }

 private:
  double body() const { return c_.settings().body_size; }
  TextStyle body_style() const { return {nullptr, body()}; }

  // Lays out `text` at `width` and draws its lines from the current position, `step` apart,
  // breaking pages between lines. `on_break` runs before each page break.
  void paragraph(const RichText& text, const TextStyle& style, double x, double width, Rgb rgb, double step,
                 bool centred = false, const std::function<void()>& on_break = {},
                 const std::function<void()>& after_break = {}) {
    // Span offsets count from the start of the whole text and would be wrong within a piece, so a
    // text cut into pieces is drawn without spans.
    const bool whole = text.text.size() <= kMaxPieceBytes;
    const std::vector<std::string> pieces = whole ? std::vector<std::string>{text.text} : pieces_of(text.text);
    const std::vector<Span> no_spans;
    const std::vector<Span>& spans = whole ? text.spans : no_spans;
    for (const std::string& piece : pieces) {
      const LayoutPtr layout = c_.layout(piece, style, width, spans);
      for (int i = 0; i < c_.line_count(layout); ++i) {
        // At the top of a page the line is drawn even if it is too tall, as another page would
        // offer no more room.
        if (c_.y + step > g_.bottom && !c_.at_top()) {
          // Runs while the position is still on the old page, so a caller can finish what belongs
          // there; `after_break` then sees the new page's position.
          if (on_break) on_break();
          c_.new_page();
          if (after_break) after_break();
        }
        const double offset = centred ? (width - c_.line_width(layout, i)) / 2 : 0;
        // A line wider than the width would give a negative offset; it starts at x instead of left
        // of it.
        c_.draw_line(layout, i, x + std::max(0.0, offset), baseline(c_.y, step, style.size), rgb, spans, step);
        c_.y += step;
      }
    }
  }

  // Centres text in its step, taking 0.72 of the size above the baseline and 0.21 below. Step 20
  // and size 10 give 12.55, which leaves 5.35 free above and below.
  static double baseline(double top, double step, double size) { return top + (step + size * 0.72 - size * 0.21) / 2; }

  // --- assistant text ---------------------------------------------------------------------------

  void assistant_text(const std::vector<std::string>& lines) {
    // Holding a value means being inside a fence; a fence without a language holds an empty
    // string, which still counts as inside.
    std::optional<std::string> code_language;
    std::vector<std::string> code;
    std::vector<std::string> quote;
    for (const std::string& line : lines) {
      const std::string trimmed = trim(line);
      if (starts_with(trimmed, "```")) {
        if (code_language) {
          code_block(code, *code_language);
          code.clear();
          code_language.reset();
        } else {
          // Quote lines collected so far are drawn first, or they would appear after the code.
          quote_block(quote);
          code_language = trim(std::string_view(trimmed).substr(3));
        }
        continue;
      }
      if (code_language) {
        code.push_back(line);
        continue;
      }
      // Tested on the untrimmed line, so a ">" after leading spaces is ordinary text. The lines
      // are gathered and drawn as one block with one bar.
      if (starts_with(line, "> ") || line == ">") {
        quote.push_back(line.size() > 1 ? line.substr(2) : "");
        continue;
      }
      // Any other line ends the quote, a blank one too; with nothing gathered the call does
      // nothing.
      quote_block(quote);
      if (trimmed.empty()) continue;
      text_line(trimmed);
    }
    quote_block(quote);
    // A fence still open at the end is drawn as code, so text that was cut off keeps its last
    // lines.
    if (code_language && !code.empty()) code_block(code, *code_language);
  }

  // Draws one line by its opening marks: rule, heading, bullet, number, otherwise a paragraph.
  // Expects a trimmed line that isn't empty.
  void text_line(const std::string& trimmed) {
    if (is_rule(trimmed)) {
      c_.y += g_.gap * 0.3;
      // More room than the rule itself needs, so that it isn't left as the last thing on a page.
      c_.ensure(g_.line_height * 2.2);
      c_.stroke_line(g_.left, c_.y, g_.right, c_.y, 0.6, colour::rule);
      c_.y += g_.line_height * 1.8;
      return;
    }
    std::size_t hashes = 0;
    while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
    // Without a space after one to six marks the line is plain text, as with "#tag" or seven marks
    // in a row. Levels one and two share the large size, three to six the smaller one.
    if (hashes >= 1 && hashes <= 6 && space_at(trimmed, hashes)) {
      heading(trimmed.substr(skip_spaces(trimmed, hashes)), hashes <= 2);
      return;
    }
    // The space is required, so "-5 degrees" and "*word*" stay paragraphs.
    if ((trimmed[0] == '-' || trimmed[0] == '*' || trimmed[0] == '+') && space_at(trimmed, 1)) {
      list_item("•", trimmed.substr(skip_spaces(trimmed, 1)));
      return;
    }
    std::size_t digits = 0;
    while (digits < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[digits]))) ++digits;
    // "12. Text" gives the marker "12." and the text "Text", keeping the typed number; "3.14"
    // fails for want of a space after the point.
    if (digits > 0 && digits < trimmed.size() && trimmed[digits] == '.' && space_at(trimmed, digits + 1)) {
      list_item(trimmed.substr(0, digits + 1), trimmed.substr(skip_spaces(trimmed, digits + 1)));
      return;
    }
    paragraph(parse_inline(drawable_text(trimmed)), body_style(), g_.left, g_.width, colour::text, g_.line_height);
    c_.y += g_.gap;
  }

  void heading(const std::string& text, bool large) {
    c_.y += g_.gap * 0.8;
    const double size = large ? c_.settings().title_size : c_.settings().header_size;
    const TextStyle style{nullptr, size, true};
    // The whole heading is bold already, so its inline marks are resolved to plain text. Its lines
    // are at least 1.4 sizes apart, since the large size may need more than the normal line
    // height.
    paragraph(plain_inline(drawable_text(text)), style, g_.left, g_.width, colour::heading,
              std::max(g_.line_height, size * 1.4));
    c_.y += g_.gap * 0.5;
  }

  void list_item(const std::string& marker, const std::string& text) {
    const double indent = mm(7);
    // Room for the first line is secured before the marker is drawn; otherwise the paragraph could
    // break the page and leave the marker behind. No gap follows, so items of a list sit close
    // together, and as lines arrive trimmed, nested ones share the same indent.
    c_.ensure(g_.line_height);
    const LayoutPtr mark = c_.layout(marker, body_style(), 0);
    c_.draw_line(mark, 0, g_.left + mm(3), baseline(c_.y, g_.line_height, body()), colour::text);
    paragraph(parse_inline(drawable_text(text)), body_style(), g_.left + indent, g_.width - indent, colour::text,
              g_.line_height);
  }

  // Draws the gathered lines and empties the caller's list, so it can be called at any point where
  // a quote might end.
  void quote_block(std::vector<std::string>& lines) {
    if (lines.empty()) return;
    double start = c_.y;
    // Draws the bar for the part on the current page, from `start` to the position. It runs before
    // each page break and once at the end, and `start` is reset on the new page. Where nothing was
    // drawn yet it draws no bar.
    const auto bar = [&] {
      const double x = g_.left + mm(1.5);
      if (c_.y > start) c_.stroke_line(x, start + 1, x, c_.y - 1, 1.2, colour::quote_bar);
    };
    for (const std::string& line : lines) {
      // Blank quoted lines take no height, but the bar runs on past them.
      if (trim(line).empty()) continue;
      paragraph(parse_inline(drawable_text(trim(line))), body_style(), g_.left + mm(5), g_.width - mm(5), colour::text,
                g_.line_height, false, bar, [&] { start = c_.y; });
    }
    bar();
    lines.clear();
    c_.y += g_.gap;
  }

  // --- code boxes -------------------------------------------------------------------------------

  std::vector<CodeLine> code_lines(const std::vector<std::string>& source, const std::string& language, double width) {
    // The lines are joined because the highlighter gets the code as one text. Tabs become four
    // spaces first, so the text that is coloured is the text that is drawn.
    std::string code;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (i) code += '\n';
      code += replace_all(source[i], "\t", "    ");
    }
    code = drawable_text(code);
    const std::vector<std::string> plain = split_lines(code);
    auto coloured = highlight_code_runs(code, language);
    // The runs are looked up by line index, so a differing line count drops the colours rather
    // than put them on the wrong lines.
    if (coloured && coloured->size() != plain.size()) coloured.reset();

    const TextStyle style{&c_.fonts().mono, body() * 0.92, false, true};
    std::vector<CodeLine> lines;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      std::vector<Span> spans;
      if (coloured) {
        // Byte offset within the line; runs without a colour advance it too. For "int x", a
        // coloured run "int" covers 0 to 3 and the next run starts at 3.
        std::size_t at = 0;
        for (const CodeRun& run : (*coloured)[i]) {
          if (run.rgb) spans.push_back({Span::coloured, at, at + run.text.size(), {}, rgb_of(*run.rgb)});
          at += run.text.size();
        }
      }
      // As in paragraph, a line cut into pieces loses its spans, here the colours.
      const bool whole = plain[i].size() <= kMaxPieceBytes;
      for (const std::string& piece : whole ? std::vector<std::string>{plain[i]} : pieces_of(plain[i])) {
        const LayoutPtr layout = c_.layout(piece, style, width, whole ? spans : std::vector<Span>{});
        for (int k = 0; k < c_.line_count(layout); ++k) lines.push_back({layout, k});
      }
    }
    return lines;
  }

  void code_block(const std::vector<std::string>& source, const std::string& language) {
    const double pad = mm(3);
    const double lh = g_.line_height;
    const std::vector<CodeLine> lines = code_lines(source, language, g_.width - 2 * pad);
    if (lines.empty()) return;
    const std::string name = html::code_language_display_name(language);
    const double header = name.empty() ? 0 : lh * 0.95;
    // Keeps the language name with at least one line of code. The request is capped at the page's
    // usable height, as a new page couldn't offer more.
    c_.ensure(std::min(header + lh + 2 * pad, g_.bottom - g_.top));
    std::size_t next = 0;
    bool first = true;
    while (next < lines.size()) {
      // The language name stands only in the first box; boxes continued on later pages give that
      // height to code.
      const double head = first ? header : 0;
      const double room = g_.bottom - c_.y - 2 * pad - head;
      const std::size_t fit = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(room / lh)));
      // The last box is only as tall as the remaining lines: with 12 lines to a page, 30 lines
      // make boxes of 12, 12 and 6.
      const std::size_t count = std::min(fit, lines.size() - next);
      const double top = c_.y;
      // Drawn before the text, which would otherwise be covered.
      c_.fill_rounded(g_.left, top, g_.width, 2 * pad + head + count * lh, 6, colour::code_background);
      if (head > 0) {
        const TextStyle style{&c_.fonts().mono, body() - 1.5};
        c_.draw_line(c_.layout(drawable_text(name), style, 0), 0, g_.left + pad, top + pad + style.size,
                     colour::code_header);
      }
      const double inner_top = top + pad + head;
      for (std::size_t i = 0; i < count; ++i) {
        const CodeLine& line = lines[next + i];
        c_.draw_line(line.layout, line.index, g_.left + pad, inner_top + lh * 0.65 + i * lh, colour::code_text);
      }
      next += count;
      c_.y = top + 2 * pad + head + count * lh;
      first = false;
      // Asked only while lines remain, so code that ends at the bottom of a page adds no empty
      // one.
      if (next < lines.size()) c_.new_page();
    }
    c_.y += 3 * g_.gap;
  }

  // --- bubbles ----------------------------------------------------------------------------------

  // A bubble of text lines, right-aligned (user) or left-aligned (participant); split across pages
  // unless `keep_together` and it fits on one page.
  void bubble(const std::string& text, bool user) {
    const double pad_x = mm(6);
    const double pad_y = mm(2.4);
    const double inner = g_.bubble_max - 2 * pad_x;
    struct Line {
      LayoutPtr layout;
      int index;
      std::vector<Span> spans;
    };
    // All lines are laid out before any is drawn, because the widest sets the bubble's width, and
    // parts on different pages share it.
    std::vector<Line> lines;
    double widest = 0;
    for (const std::string& raw : split_lines(text)) {
      // A user's text is shown as typed; in a participant's text the inline marks are parsed.
      RichText rich = user ? RichText{drawable_text(raw), {}} : parse_inline(drawable_text(raw));
      const bool whole = rich.text.size() <= kMaxPieceBytes;
      for (const std::string& piece : whole ? std::vector<std::string>{rich.text} : pieces_of(rich.text)) {
        const LayoutPtr layout = c_.layout(piece, body_style(), inner, whole ? rich.spans : std::vector<Span>{});
        for (int k = 0; k < c_.line_count(layout); ++k) {
          widest = std::max(widest, c_.line_width(layout, k));
          lines.push_back({layout, k, whole ? rich.spans : std::vector<Span>{}});
        }
      }
    }
    if (lines.empty()) return;
    // Height of a bubble of `n` lines: the part above the first baseline, n - 1 line steps, the
    // part below the last baseline, and both paddings. Body 10, line height 16 and three lines
    // give 7.2 + 32 + 2.1 = 41.3 plus padding. It needs n of at least 1.
    const auto height = [&](std::size_t n) {
      return body() * 0.72 + (static_cast<double>(n) - 1) * g_.line_height + body() * 0.21 + 2 * pad_y;
    };
    const double w = std::min(widest + 2 * pad_x, g_.bubble_max);
    const double x = user ? g_.right - w : g_.left;
    // A participant's bubble that fits on one page moves there whole; a user's bubble starts where
    // it stands and is split.
    if (!user && height(lines.size()) <= g_.bottom - g_.top) c_.ensure(height(lines.size()));
    std::size_t next = 0;
    while (next < lines.size()) {
      c_.ensure(height(1));
      // One line is taken for granted, since room for it was just requested, and more are added
      // while the taller bubble still ends above the bottom margin.
      std::size_t count = 1;
      while (next + count < lines.size() && c_.y + height(count + 1) <= g_.bottom) ++count;
      const double top = c_.y;
      c_.fill_rounded(x, top, w, height(count), 8, user ? colour::user_bubble : colour::participant_bubble);
      for (std::size_t i = 0; i < count; ++i) {
        const Line& line = lines[next + i];
        c_.draw_line(line.layout, line.index, x + pad_x, top + pad_y + body() * 0.72 + i * g_.line_height, colour::text,
                     line.spans);
      }
      c_.y = top + height(count);
      next += count;
      if (next < lines.size()) c_.new_page();
    }
  }

  // --- messages ---------------------------------------------------------------------------------

  void user_message(const Message& message) {
    // Code is put in before image markers are searched, so the marker positions used below refer
    // to this final text.
    const std::string body_text = substitute_code_markers(message.text, message.code_blocks, CodeMarkerStyle::fenced);
    bool labelled = false;
    // Drawn once, just before the first visible part, so a message with nothing to show leaves no
    // lone label. Before a picture it asks for more room.
    const auto label = [&](bool before_picture) {
      if (labelled) return;
      labelled = true;
      const TextStyle style{nullptr, static_cast<double>(c_.settings().header_size), true};
      c_.ensure(before_picture ? g_.line_height * 2.2 : g_.line_height);
      const LayoutPtr layout = c_.layout("User", style, 0);
      c_.draw_line(layout, 0, g_.right - c_.layout_width(layout), c_.y + style.size * 0.8, colour::text);
      c_.y += g_.line_height * 0.9;
    };
    // Draws each part between separators as its own bubble and skips blank parts: "a", the
    // separator and "b" make two bubbles.
    const auto stretch = [&](std::string_view text) {
      std::size_t pos = 0;
      const std::string separator = "\n\n---\n\n";
      while (pos <= text.size()) {
        std::size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string piece = trim(text.substr(pos, end - pos));
        if (!piece.empty()) {
          label(false);
          bubble(piece, true);
          c_.y += 2 * g_.gap;
        }
        // After the last part this steps beyond the text's length, which ends the loop; an empty
        // text takes one round and draws nothing.
        pos = end + separator.size();
      }
    };
    std::size_t pos = 0;
    // In a message without image blocks, markers are left in the text as they are.
    if (!message.image_blocks.empty()) {
      for (const MarkerMatch& marker : find_markers(body_text, MarkerKind::image)) {
        stretch(std::string_view(body_text).substr(pos, marker.begin - pos));
        // Moved past the marker before the index is checked, so a marker that names no image block
        // disappears from the text.
        pos = marker.end;
        const auto index = marker.index();
        if (!index || *index >= message.image_blocks.size()) continue;
        const ImageBlock& block = message.image_blocks[*index];
        if (const std::string source = image_source(block); !source.empty()) {
          label(true);
          draw_picture_block(c_, {image_label(block), source}, false, Align::right);
        } else {
          // An image without a source is named in a bubble of its own, at its place in the text.
          label(false);
          bubble(image_mark(block), true);
          c_.y += 2 * g_.gap;
        }
      }
    }
    // The text after the last marker, or the whole message when there was none.
    stretch(std::string_view(body_text).substr(pos));
  }

  void system_message(const Message& message) {
    const TextStyle style{nullptr, body() - 1.0};
    for (const std::string& line : split_lines(message_text(message, CodeMarkerStyle::plain, ImageMarkerMode::mark))) {
      const std::string trimmed = trim(line);
      if (trimmed.empty()) continue;
      paragraph({drawable_text(trimmed), {}}, style, g_.left, g_.width, colour::meta, g_.line_height * 0.9, true);
      c_.y += g_.gap;
    }
  }

  void participant_message(const Message& message, const Message* previous) {
    const std::string name = message.display_role.empty() ? t("role.participant") : message.display_role;
    // Compares the names as displayed, so two participants in a row without a name count as the
    // same speaker, and the second gets half a gap instead of a name.
    const bool same_speaker = previous && previous->role == "participant" &&
                              (previous->display_role.empty() ? t("role.participant") : previous->display_role) == name;
    if (same_speaker) {
      c_.y += g_.gap / 2;
    } else {
      const TextStyle style{nullptr, static_cast<double>(c_.settings().header_size)};
      c_.ensure(g_.line_height * 1.25);
      c_.draw_line(c_.layout(drawable_text(name), style, 0), 0, g_.left, c_.y + mm(3.4), colour::text);
      c_.y += g_.line_height * 1.25;
    }
    // Images without a source are left out. Two or more become gallery tiles, a single one an
    // ordinary picture.
    std::vector<PictureRef> pictures;
    for (const ImageBlock& block : message.image_blocks)
      if (const std::string source = image_source(block); !source.empty())
        pictures.push_back({image_label(block), source});
    if (pictures.size() >= 2)
      draw_tiles(c_, pictures, true);
    else if (pictures.size() == 1)
      draw_picture_block(c_, pictures[0], false, Align::left);
    std::string text = substitute_code_markers(message.text, message.code_blocks, CodeMarkerStyle::fenced);
    // The pictures were drawn above the text, so their markers are removed rather than replaced by
    // a label.
    text = substitute_caption_markers_text(
        replace_markers(text, MarkerKind::image, [](const MarkerMatch&) { return std::string(); }));
    text = trim(text);
    if (!text.empty()) {
      // Attachment text is drawn at full width with fences, lists and headings recognised; a
      // bubble would show those marks as text.
      if (message.attachment_only)
        assistant_text(split_lines(text));
      else
        bubble(text, false);
    }
    c_.y += g_.gap;
  }

  void head(const std::string& label) {
    c_.ensure(g_.line_height * 1.4);
    const double cx = g_.left + mm(2.5);
    const double cy = c_.y + mm(2);
    const double side = mm(4);
    const Rgb glyph{extras_.pdf_glyph_rgb[0], extras_.pdf_glyph_rgb[1], extras_.pdf_glyph_rgb[2]};
    c_.add([=](cairo_t* cr) {
      // The origin moves to the glyph's centre before the rotation, so the square turns about its
      // own middle into a diamond. The four arcs round its corners, and cairo joins them with
      // straight edges.
      cairo_translate(cr, cx, cy);
      cairo_rotate(cr, M_PI / 4);
      const double h = side / 2;
      const double r = 1;
      cairo_new_sub_path(cr);
      cairo_arc(cr, h - r, -h + r, r, -M_PI / 2, 0);
      cairo_arc(cr, h - r, h - r, r, 0, M_PI / 2);
      cairo_arc(cr, -h + r, h - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, -h + r, -h + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, glyph.r, glyph.g, glyph.b);
      cairo_fill(cr);
    });
    const TextStyle style{nullptr, static_cast<double>(c_.settings().header_size), true};
    c_.draw_line(c_.layout(drawable_text(label), style, 0), 0, g_.left + mm(7), c_.y + mm(3.4), colour::text);
    c_.y += g_.line_height * 1.8 + g_.gap;
  }

  std::string label_of(const Message& message) const {
    if (message.role == "assistant")
      return extras_.assistant_label.empty() ? t("role.assistant") : extras_.assistant_label;
    if (message.role == "tool") return t("role.tool");
    return "Message";
  }

  void other_message(const Message& message) {
    head(label_of(message));
    // Addresses of chart pictures and generated pictures, collected first because splitting the
    // body into blocks needs both sets.
    std::set<std::string> charts, generated;
    for (const ImageBlock& block : message.image_blocks) {
      const std::string source = image_source(block);
      if (source.empty()) continue;
      if (ascii_lower(block.render_as) == "chart") charts.insert(source);
      if (block.gen) generated.insert(source);
    }
    const std::string body_text = message_text(message, CodeMarkerStyle::fenced, ImageMarkerMode::embed);
    for (const Block& block : split_blocks(body_text, charts, generated)) {
      switch (block.kind) {
        case BlockKind::text:
          assistant_text(block.lines);
          break;
        case BlockKind::table:
          draw_table(c_, block.rows);
          break;
        case BlockKind::image:
          // A picture rendered from a chart gets the large box, found by its address in the set
          // built above.
          draw_picture_block(c_, block.pictures[0], charts.count(block.pictures[0].address) > 0, Align::left);
          break;
        case BlockKind::image_row:
          draw_tiles(c_, block.pictures, false);
          break;
        case BlockKind::image_grid:
          draw_tiles(c_, block.pictures, true);
          break;
        case BlockKind::products:
          draw_products(c_, block.payload);
          break;
        case BlockKind::chart:
          draw_chart(c_, block.payload);
          break;
      }
    }
    c_.y += g_.gap;
  }

  Canvas& c_;
  const Geometry& g_;
  const RendererExtras& extras_;
};

// Builds the lines in fixed order (time, address, tags), each only when its display switch is on.
// Absent or blank tags give no line, and an empty result makes the metadata step draw nothing.
std::vector<std::string> metadata_lines(const Json& settings, const std::string& url, const std::string& ts,
                                        const std::optional<std::string>& tags, bool is_temporary_chat) {
  const DisplaySwitches show = read_display_switches(settings);
  std::vector<std::string> lines;
  if (show.timestamp) lines.push_back(t("meta.saved_at") + " " + ts);
  if (show.url) lines.push_back(t("meta.url") + " " + address_display(url, is_temporary_chat));
  if (show.tags && tags && !trim(*tags).empty()) lines.push_back(t("meta.tags") + " " + *tags);
  return lines;
}

}  // namespace

}  // namespace pdf

std::string render_pdf_bytes(const std::string& title, const std::string& url, const std::string& ts,
                             const std::vector<Message>& messages, const std::optional<std::string>& tags,
                             bool is_temporary_chat, const PdfRenderOptions& options) {
  const ScopedLanguage language(get_lang());   // one language for the page, decided once
  platform::prepare_heap_for_large_buffers();  // cairo copies the CJK font's whole outline table
  const Json& settings = options.settings;
  const pdf::PdfSettings page = pdf::read_pdf_settings(settings);
  pdf::Canvas canvas(page, pdf::choose_fonts(page.ttf_path), options.fetch_limits);
  // Keeps references to the canvas and to the extras in `options`, both of which last until the
  // bytes are returned.
  pdf::Document document(canvas, options.extras);
  document.title(title);
  document.metadata(pdf::metadata_lines(settings, url, ts, tags, is_temporary_chat));
  // Points into `messages`, which isn't changed during the loop, so the pointer stays valid for
  // the next round.
  const Message* previous = nullptr;
  for (const Message& message : messages) {
    document.message(message, previous);
    previous = &message;
  }
  return canvas.finish(title);
}

// Returns true or throws. Rendering is finished before the target is looked at, so a failure while
// drawing leaves the disk untouched, and an empty path renders without writing.
bool render_pdf(const std::string& title, const std::string& url, const std::string& ts,
                const std::vector<Message>& messages, const std::filesystem::path& out_path,
                const std::optional<std::string>& tags, bool is_temporary_chat, const PdfRenderOptions& options) {
  const std::string bytes = render_pdf_bytes(title, url, ts, messages, tags, is_temporary_chat, options);
  if (out_path.empty()) return true;
  std::error_code ec;
  // An existing empty file may be filled, one with content is refused. If its size can't be read,
  // file_size returns the largest value, which also counts as content.
  if (std::filesystem::exists(out_path, ec) && std::filesystem::file_size(out_path, ec) > 0)
    throw std::runtime_error("the PDF file already exists and is not replaced");
  std::string error;
  if (!write_file_atomic(out_path, bytes, &error)) throw std::runtime_error("the PDF could not be written: " + error);
  return true;
}

PdfRenderer make_pdf_renderer(RendererExtras extras) {
  // The returned function owns its copy of the extras, so it can outlive the caller's. Each call
  // builds fresh options from it, with the fetch limits left at their defaults.
  return [extras = std::move(extras)](const std::string& title, const std::string& url, const std::string& ts,
                                      const std::vector<Message>& messages, const std::filesystem::path& out_path,
                                      const std::optional<std::string>& tags, bool is_temporary_chat,
                                      const Json& settings) {
    PdfRenderOptions options;
    options.extras = extras;
    options.settings = settings;
    return render_pdf(title, url, ts, messages, out_path, tags, is_temporary_chat, options);
  };
}

}  // namespace quillet
