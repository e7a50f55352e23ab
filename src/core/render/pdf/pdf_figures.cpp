/*
 * Draws the figures of a PDF body (tables, pictures, picture tiles, product cards, charts)
 * straight onto the shared canvas. Each public function reads its data, works out sizes as
 * fractions of the page width or of the body font size, asks the canvas for room, draws at the
 * current position and leaves that position below what it drew. Room has to be requested before
 * the position is read, because the request may start a new page. Input with nothing to draw
 * returns early and leaves the position alone. Small helpers shared by the figures handle JSON
 * fields, single text lines and fallbacks for pictures that can't be shown.
 */
#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/html/html_blocks.h"
#include "core/render/markers.h"
#include "core/render/pdf/pdf_draw.h"
#include "core/render/pdf/pdf_text.h"
#include "core/render/text_renderer.h"

namespace quillet::pdf {

namespace {

// Applied on both sides of a cell, so text wraps at the column width less 10.
constexpr double kCellPadX = 5;
constexpr double kCellPadY = 4;
// Bounds the loop in draw_row: when a repeated header leaves too little room below it, a fresh
// page brings the row no further, and the cap ends the rounds.
constexpr int kMaxPlacementRounds = 500;
// Indexed by series number modulo the array size, so a seventh series takes the first colour
// again.
constexpr Rgb kChartColours[] = {rgb_of(0x6ab0f3), rgb_of(0xf0a868), rgb_of(0x7bc97b),
                                 rgb_of(0xd98ec6), rgb_of(0x8d8df0), rgb_of(0xe57373)};

// One line of text with its top at `top`.
void text_at(Canvas& canvas, const std::string& text, const TextStyle& style, double x, double top, Rgb rgb) {
  if (text.empty()) return;
  const LayoutPtr layout = canvas.layout(drawable_text(text), style, 0);
  // The baseline lies 0.9 of the font size below the top, so size 10 at top 100 gives 109.
  canvas.draw_line(layout, 0, x, top + style.size * 0.9, rgb);
}

// Measures the same drawable form that text_at draws, so alignment computed from it matches the
// printed text.
double text_width(Canvas& canvas, const std::string& text, const TextStyle& style) {
  return canvas.layout_width(canvas.layout(drawable_text(text), style, 0));
}

// A missing key and a blank value both come back as "", so callers need only one emptiness test.
std::string field(const Json& item, const char* key) {
  const auto it = item.find(key);
  return it == item.end() ? std::string() : trim(json_display_text(*it));
}

// --- tables -----------------------------------------------------------------------------------

struct Cell {
  LayoutPtr layout;
  std::vector<Span> spans;
  int lines = 0;
};

// Shares `width` among the columns by their longest cell, with a floor of a third of an equal
// share. For width 300 and longest cells of 1 and 9, the shares are 30 and 270, the floor of 50
// lifts the first, and scaling 320 back to 300 gives about 46.9 and 253.1. The column count comes
// from the first row, so there must be one, and the other rows need at least as many cells.
std::vector<double> column_widths(const std::vector<std::vector<std::string>>& rows, double width) {
  const std::size_t columns = rows.front().size();
  // Starting at 1 keeps the sum above zero when all cells are empty, as it is a divisor below.
  std::vector<double> longest(columns, 1.0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < columns; ++c)
      longest[c] = std::max(longest[c], static_cast<double>(display_width(plain_inline(row[c]).text)));
  double sum = 0;
  for (double w : longest) sum += w;
  std::vector<double> widths(columns);
  double total = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    widths[c] = std::max(width * longest[c] / sum, width / (static_cast<double>(columns) * 3));
    total += widths[c];
  }
  // Columns raised to the floor can push the total past the width, so all are scaled back to fill
  // it exactly.
  for (double& w : widths) w *= width / total;
  return widths;
}

// Lays out all cells once when constructed, then paints ranges of their lines, so a row split over
// pages wraps the same way on each. Row 0 is the header: it is shaded and repeated on pages where
// a later row continues.
class TableDrawer {
 public:
  TableDrawer(Canvas& canvas, const std::vector<std::vector<std::string>>& rows)
      : canvas_(canvas), pitch_(canvas.settings().body_size * 1.3) {
    widths_ = column_widths(rows, canvas.geo().width);
    for (const auto& row : rows) {
      std::vector<Cell>& cells = cells_.emplace_back();
      for (std::size_t c = 0; c < widths_.size(); ++c) {
        // Undrawable characters are dealt with before the inline marks are parsed, so the span
        // offsets belong to the very text that is laid out.
        RichText text = plain_inline(drawable_text(row[c]));
        Cell cell;
        // The lower bound keeps the wrap width positive in a column narrower than its two
        // paddings.
        cell.layout = canvas.layout(text.text, {nullptr, static_cast<double>(canvas.settings().body_size)},
                                    std::max(1.0, widths_[c] - 2 * kCellPadX), text.spans);
        cell.spans = std::move(text.spans);
        // An empty cell counts no lines, so nothing is drawn in it; row_lines still gives a row of
        // such cells the height of one line.
        cell.lines = text.text.empty() ? 0 : canvas.line_count(cell.layout);
        cells.push_back(std::move(cell));
      }
    }
  }

  void draw() {
    for (std::size_t r = 0; r < cells_.size(); ++r) draw_row(r);
    canvas_.y += canvas_.geo().line_height;
  }

 private:
  int row_lines(std::size_t r) const {
    int lines = 1;
    for (const Cell& cell : cells_[r]) lines = std::max(lines, cell.lines);
    return lines;
  }

  // Draws a row, continuing it on the next page (under a repeated header) when it does not fit.
  void draw_row(std::size_t r) {
    const int lines = row_lines(r);
    int from = 0;
    for (int round = 0; from < lines && round < kMaxPlacementRounds; ++round) {
      // Whole lines that fit between the paddings: room 100 with pitch 13 gives (100 - 8) / 13, so
      // 7. Little room makes this zero or negative.
      const int fit = static_cast<int>(std::floor((canvas_.room() - 2 * kCellPadY) / pitch_));
      const int wanted = lines - from;
      // A row that doesn't fit whole is split only at a page top, when it is already under way,
      // when it is the header, or when at least three lines fit. So a ten-line row with room for
      // two moves to the next page, while with room for three it starts here.
      if (fit >= wanted || (fit >= 1 && (canvas_.at_top() || from > 0 || r == 0 || fit >= 3))) {
        const int count = std::min(fit >= 1 ? fit : wanted, wanted);
        paint_row(r, from, count);
        from += count;
      } else if (canvas_.at_top()) {
        paint_row(r, from, wanted);  // a page too short for one line: draw it overflowing
        from = lines;
      }
      if (from < lines) {
        canvas_.new_page();
        if (r > 0) paint_row(0, 0, row_lines(0));
      }
    }
  }

  // Paints `count` lines of the row starting at line `from`, with borders, and moves the position
  // below them. It doesn't check the room, so the caller must have chosen a count that fits or
  // accept the overflow.
  void paint_row(std::size_t r, int from, int count) {
    const double top = canvas_.y;
    const double height = count * pitch_ + 2 * kCellPadY;
    double x = canvas_.geo().left;
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      const double w = widths_[c];
      if (r == 0) canvas_.fill_rounded(x, top, w, height, 0, colour::table_header);
      const Cell& cell = cells_[r][c];
      // Cells with fewer lines than the row stop early; in a continued part they may show only
      // their border.
      for (int i = from; i < std::min(cell.lines, from + count); ++i)
        canvas_.draw_line(cell.layout, i, x + kCellPadX,
                          top + kCellPadY + (i - from) * pitch_ + canvas_.settings().body_size * 0.95, colour::text,
                          cell.spans);
      // Captured by value, so the border keeps this cell's x although the loop moves x on to the
      // next column.
      canvas_.add([=](cairo_t* cr) {
        cairo_rectangle(cr, x, top, w, height);
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgb(cr, colour::table_grid.r, colour::table_grid.g, colour::table_grid.b);
        cairo_stroke(cr);
      });
      x += w;
    }
    canvas_.y = top + height;
  }

  Canvas& canvas_;
  double pitch_;
  std::vector<double> widths_;
  std::vector<std::vector<Cell>> cells_;
};

// --- pictures ---------------------------------------------------------------------------------

void draw_fallback(Canvas& canvas, const std::string& label) {
  const TextStyle style{nullptr, static_cast<double>(canvas.settings().body_size)};
  const LayoutPtr layout = canvas.layout(drawable_text(picture_fallback_text(label)), style, canvas.geo().width);
  const double lh = canvas.geo().line_height;
  // Room is requested line by line, so a long label may run on to the next page.
  for (int i = 0; i < canvas.line_count(layout); ++i) {
    canvas.ensure(lh);
    canvas.draw_line(layout, i, canvas.geo().left, canvas.y + lh * 0.72, colour::text);
    canvas.y += lh;
  }
}

// A square picture covering its box with rounded corners, or a grey square.
void cover_picture(Canvas& canvas, const std::string& address, double x, double y, double side) {
  // An empty address is not looked up at all; it gets the grey square, as does a picture that
  // can't be had.
  const auto picture = address.empty() ? std::nullopt : canvas.picture(address);
  if (picture)
    canvas.draw_picture(picture->surface, x, y, side, side, 6, std::nullopt, true);
  else
    canvas.fill_rounded(x, y, side, side, 6, colour::tile);
}

// --- products ---------------------------------------------------------------------------------

std::string product_link(const Json& item) {
  // The search uses "q" and falls back to the name in "t" when that is blank.
  std::string query = field(item, "q");
  if (query.empty()) query = field(item, "t");
  return html::shopping_search_url(query);
}

// Draws one product with its picture on the left and its text beside it. A hero card has a picture
// of 26% of the width instead of 15%, adds the "m" field and the count in "n", and centres its
// text vertically.
void draw_product_card(Canvas& canvas, const Json& item, bool hero) {
  const Geometry& g = canvas.geo();
  const double body = canvas.settings().body_size;
  const double side = g.width * (hero ? 0.26 : 0.15);
  const double column_x = g.left + side + g.width * 0.03;
  const double column_w = std::max(g.right - column_x, g.width * 0.4);
  const double pitch = body * 1.3;
  const TextStyle name_style{nullptr, body * 0.95};
  const TextStyle meta_style{nullptr, body * 0.85};

  // `style` points at one of the local styles above, which outlive the rows.
  struct Row {
    std::string text;
    const TextStyle* style;
    Rgb rgb;
  };
  std::vector<Row> rows;
  const LayoutPtr name = canvas.layout(drawable_text(field(item, "t")), name_style, column_w);
  // A name uses at most two of its wrapped lines, and an empty one reserves no height.
  const int name_lines = field(item, "t").empty() ? 0 : std::min(2, canvas.line_count(name));
  const std::string price = field(item, "p");
  if (!price.empty()) rows.push_back({price, &meta_style, colour::product_meta});
  if (hero && !field(item, "m").empty()) rows.push_back({field(item, "m"), &meta_style, colour::product_meta});
  if (!field(item, "r").empty()) {
    // With "r" 4.5 and "n" 120 a hero card reads "★4.5 (120)"; other cards leave the count out.
    std::string rating = "★" + field(item, "r");
    if (hero && !field(item, "n").empty()) rating += " (" + field(item, "n") + ")";
    rows.push_back({rating, &meta_style, colour::product_meta});
  }
  const double text_h = (name_lines + static_cast<double>(rows.size())) * pitch;
  const double card_h = std::max(side, text_h);
  // The height is settled from the collected rows first, so the card moves to a new page as a unit
  // and `top` is read afterwards.
  canvas.ensure(card_h + g.line_height * 0.5);
  const double top = canvas.y;
  cover_picture(canvas, field(item, "img"), g.left, top, side);
  // A card 130 high with 65 of text starts the text 32.5 down; text taller than the picture sets
  // the card height itself and starts at the top.
  double row_top = hero ? top + (card_h - text_h) / 2 : top;
  for (int i = 0; i < name_lines; ++i, row_top += pitch)
    canvas.draw_line(name, i, column_x, row_top + name_style.size * 0.95, colour::black);
  for (const Row& row : rows) {
    text_at(canvas, canvas.shorten(row.text, *row.style, column_w), *row.style, column_x, row_top, row.rgb);
    row_top += pitch;
  }
  canvas.link_area(g.left, top, g.width, card_h, product_link(item));
  canvas.y = top + card_h + g.line_height * 1.1;
}

// Draws products three to a row. Three pictures of 30% and two gaps of 5% fill the width exactly.
void draw_carousel(Canvas& canvas, const std::vector<const Json*>& items) {
  const Geometry& g = canvas.geo();
  const double body = canvas.settings().body_size;
  const double side = g.width * 0.3;
  const double gap = g.width * 0.05;
  const double pitch = body * 1.25;
  const TextStyle name_style{nullptr, body * 0.92};
  const TextStyle meta_style{nullptr, body * 0.82};
  bool any_comment = false;
  for (const Json* item : items) any_comment = any_comment || !field(*item, "c").empty();
  // One comment anywhere reserves two lines in all rows, so the row height is fixed in advance and
  // the ratings line up.
  const int comment_lines = any_comment ? 2 : 0;
  // Name and price take two lines and the rating one: five pitches with comments, three without.
  const double text_h = pitch * (2 + comment_lines + 1);
  const double row_h = side + g.line_height * 0.4 + text_h + g.line_height * 0.5;
  for (std::size_t first = 0; first < items.size(); first += 3) {
    canvas.ensure(row_h);
    const double top = canvas.y;
    for (std::size_t k = first; k < std::min(items.size(), first + 3); ++k) {
      const Json& item = *items[k];
      const double x = g.left + static_cast<double>(k - first) * (side + gap);
      cover_picture(canvas, field(item, "img"), x, top, side);
      // The link covers picture and text but stops before the half line of space that ends the
      // row.
      canvas.link_area(x, top, side, row_h - g.line_height * 0.5, product_link(item));
      double row_top = top + side + g.line_height * 0.4;
      text_at(canvas, canvas.shorten(field(item, "t"), name_style, side), name_style, x, row_top, colour::black);
      row_top += pitch;
      text_at(canvas, canvas.shorten(field(item, "p"), meta_style, side), meta_style, x, row_top, colour::product_meta);
      row_top += pitch;
      if (const std::string comment = field(item, "c"); !comment.empty()) {
        const LayoutPtr wrapped = canvas.layout(drawable_text(comment), meta_style, side);
        const int lines = canvas.line_count(wrapped);
        for (int i = 0; i < std::min(lines, 2); ++i) {
          // Pango gives the start and length of a line in bytes of the laid-out text, so the piece
          // must be cut from the same drawable string, not from the raw comment.
          PangoLayoutLine* line = pango_layout_get_line_readonly(wrapped.get(), i);
          std::string piece = drawable_text(comment).substr(line->start_index, line->length);
          // When more text follows the second line, an ellipsis is added and the result shortened
          // again, since the mark may push it past the picture's width.
          if (i == 1 && lines > 2) piece = canvas.shorten(trim(piece) + "…", meta_style, side);
          text_at(canvas, trim(piece), meta_style, x, row_top + i * pitch, colour::product_comment);
        }
      }
      // Advances for products without a comment too, which keeps the ratings of a row level.
      row_top += pitch * comment_lines;
      if (const std::string rating = field(item, "r"); !rating.empty())
        text_at(canvas, "★" + rating, meta_style, x, row_top, colour::product_meta);
    }
    canvas.y = top + row_h;
  }
  canvas.y += g.line_height * 0.6;
}

// A value that is absent, not a number or not finite counts as 0, so a series may be shorter than
// the category list.
double chart_value(const Json& values, std::size_t index) {
  if (!values.is_array() || index >= values.size() || !values[index].is_number()) return 0.0;
  const double v = values[index].get<double>();
  return std::isfinite(v) ? v : 0.0;
}

// Height of a chart's title and description lines.
double header_block_height(Canvas& canvas, const Json& chart, double width) {
  // Must use the same spacing as draw_chart, which reserves room from this sum. With body 10,
  // header 13 and two description lines it is 5 + 19.5 + 26 = 50.5.
  const double body = canvas.settings().body_size;
  double height = body / 2;
  if (!field(chart, "title").empty()) height += canvas.settings().header_size * 1.5;
  if (const std::string description = field(chart, "description"); !description.empty())
    height += body * 1.3 * canvas.line_count(canvas.layout(drawable_text(description), {nullptr, body * 0.9}, width));
  return height;
}

}  // namespace

std::string picture_fallback_text(const std::string& label) {
  if (!label.empty()) return "[" + label + "]";
  return get_lang() == "en" ? "[Image]" : "[画像]";
}

void draw_table(Canvas& canvas, const std::vector<std::vector<std::string>>& rows) {
  // Widths are shared by the column count of the first row, so a table without one has nothing to
  // lay out.
  if (rows.empty() || rows.front().empty()) return;
  TableDrawer(canvas, rows).draw();
}

void draw_picture_block(Canvas& canvas, const PictureRef& ref, bool large, Align align) {
  const auto picture = canvas.picture(ref.address);
  if (!picture) {
    draw_fallback(canvas, ref.label);
    return;
  }
  const Geometry& g = canvas.geo();
  const double box_w = g.width * (large ? 0.98 : 0.72);
  const double box_h = (g.bottom - g.top) * (large ? 0.9 : 0.5);
  // The factor 1.0 keeps small pictures at their own size. In a box of 360 by 350, a picture of
  // 720 by 350 is halved to 360 by 175, while one of 100 by 50 is unchanged.
  const double scale = std::min({box_w / picture->width, box_h / picture->height, 1.0});
  const double w = picture->width * scale;
  const double h = picture->height * scale;
  canvas.ensure(h);
  const double x = align == Align::left ? g.left : g.right - w;
  canvas.draw_picture(picture->surface, x, canvas.y, w, h);
  canvas.y += h + g.line_height;
}

// Three tiles of 31.5% and two gaps of 1.25% take 97% of the width.
void draw_tiles(Canvas& canvas, const std::vector<PictureRef>& pictures, bool gallery) {
  const Geometry& g = canvas.geo();
  const double side = g.width * 0.315;
  const double gap = g.width * 0.0125;
  std::vector<std::optional<Canvas::Picture>> decoded;
  decoded.reserve(pictures.size());
  // Entries stay in step with `pictures`, empty ones included, because the drawing loop uses one
  // index for both.
  for (const PictureRef& ref : pictures) decoded.push_back(canvas.picture(ref.address));
  const TextStyle style{nullptr, static_cast<double>(canvas.settings().body_size)};
  for (std::size_t first = 0; first < pictures.size(); first += 3) {
    canvas.ensure(side + g.line_height);
    for (std::size_t k = first; k < std::min(pictures.size(), first + 3); ++k) {
      const double x = g.left + static_cast<double>(k - first) * (side + gap);
      const auto& picture = decoded[k];
      // A gallery picture covers its tile and needs no ground; a contained picture leaves margins,
      // and a missing one needs grey behind its label.
      if (!gallery || !picture) canvas.fill_rounded(x, canvas.y, side, side, 6, colour::tile);
      if (picture)
        canvas.draw_picture(picture->surface, x, canvas.y, side, side, 6,
                            gallery ? std::nullopt : std::optional<Rgb>(colour::tile), gallery);
      else
        text_at(canvas, canvas.shorten(picture_fallback_text(pictures[k].label), style, side - 8), style, x + 4,
                canvas.y + side / 2 - style.size / 2, colour::text);
    }
    canvas.y += side + g.line_height;
  }
}

// Entries that aren't objects are skipped, and "k" of the first object decides the form. A "hero"
// or "block" draws that first product alone; anything else puts them all in the carousel.
void draw_products(Canvas& canvas, const Json& items) {
  if (!items.is_array()) return;
  std::vector<const Json*> objects;
  for (const Json& item : items)
    if (item.is_object()) objects.push_back(&item);
  if (objects.empty()) return;
  const std::string kind = field(*objects.front(), "k");
  if (kind == "hero" || kind == "block")
    draw_product_card(canvas, *objects.front(), kind == "hero");
  else
    draw_carousel(canvas, objects);
}

void draw_chart(Canvas& canvas, const Json& chart) {
  if (!chart.is_object()) return;
  const Json cats = chart.value("cats", Json::array());
  const Json series = chart.value("series", Json::array());
  // A key of the wrong type ends up here as well, since the default replaces only an absent one.
  if (!cats.is_array() || !series.is_array() || cats.empty() || series.empty()) return;
  const Geometry& g = canvas.geo();
  const double body = canvas.settings().body_size;
  const TextStyle label_style{nullptr, body};
  const TextStyle value_style{nullptr, body * 0.85};

  std::vector<std::string> labels;
  // The label column is as wide as the longest label, but at least two body sizes and at most 40%
  // of the page width.
  double label_w = body * 2;
  for (const Json& cat : cats) {
    labels.push_back(canvas.shorten(trim(json_display_text(cat)), label_style, g.width * 0.4));
    label_w = std::max(label_w, text_width(canvas, labels.back(), label_style));
  }
  label_w = std::min(label_w, g.width * 0.4);
  const double bar_x = g.left + label_w + 4;
  // Leaves 2.6 body sizes to the right of the longest bar for its value.
  const double bar_area = std::max(g.right - body * 2.6 - bar_x, g.width * 0.2);
  double maximum = 0;
  for (const Json& s : series)
    for (std::size_t i = 0; i < cats.size(); ++i)
      maximum = std::max(maximum, chart_value(s.value("values", Json()), i));
  // With no positive value the maximum would be 0, and it is the divisor for the bar lengths.
  if (maximum <= 0) maximum = 1.0;

  const std::size_t n = series.size();
  // Bars of one category are one body size high and 2 apart: three series at body 10 take 34.
  const double row_h = n * body + (n - 1) * 2.0;
  // The title and the description stay on the page of the first bars.
  canvas.ensure(header_block_height(canvas, chart, g.width) + row_h + body);
  if (const std::string title = field(chart, "title"); !title.empty()) {
    const TextStyle style{nullptr, static_cast<double>(canvas.settings().header_size), true};
    canvas.ensure(style.size * 1.5);
    text_at(canvas, canvas.shorten(title, style, g.width), style, g.left, canvas.y, colour::heading);
    canvas.y += style.size * 1.5;
  }
  if (const std::string description = field(chart, "description"); !description.empty()) {
    const TextStyle style{nullptr, body * 0.9};
    const LayoutPtr layout = canvas.layout(drawable_text(description), style, g.width);
    for (int i = 0; i < canvas.line_count(layout); ++i) {
      canvas.ensure(body * 1.3);
      canvas.draw_line(layout, i, g.left, canvas.y + style.size * 0.95, colour::muted);
      canvas.y += body * 1.3;
    }
  }
  canvas.y += body / 2;

  for (std::size_t i = 0; i < cats.size(); ++i) {
    canvas.ensure(row_h + body / 2);
    const double top = canvas.y;
    // Labels are right-aligned against the bars, ending 4 units before them, and centred on the
    // group's height.
    text_at(canvas, labels[i], label_style, g.left + label_w - text_width(canvas, labels[i], label_style),
            top + (row_h - body) / 2, colour::black);
    for (std::size_t s = 0; s < n; ++s) {
      const double value = series[s].is_object() ? chart_value(series[s].value("values", Json()), i) : 0.0;
      // Scaled to the largest value: with an area of 300 and a maximum of 40, a value of 10 gives
      // 75. Zero and negative values keep a sliver of 0.5, and the number beside it still shows
      // the real value.
      const double length = std::max(0.5, bar_area * std::max(0.0, value) / maximum);
      const double bar_top = top + static_cast<double>(s) * (body + 2);
      // The corner radius is held to half the bar's length, so a sliver doesn't get corners wider
      // than itself.
      canvas.fill_rounded(bar_x, bar_top, length, body, std::min({2.0, length / 2, body / 2}),
                          kChartColours[s % std::size(kChartColours)]);
      text_at(canvas, json_display_text(Json(value)), value_style, bar_x + length + 3,
              bar_top + (body - value_style.size) / 2, colour::muted);
    }
    canvas.y = top + row_h + body / 2;
  }
  // A single series needs no legend; with more, the swatches take their colours by the same index
  // as the bars.
  if (n > 1) {
    canvas.ensure(body * 1.5);
    double x = g.left + label_w;
    const double swatch = body * 0.6;
    for (std::size_t s = 0; s < n; ++s) {
      std::string label = series[s].is_object() ? field(series[s], "label") : "";
      canvas.fill_rounded(x, canvas.y + (body - swatch) / 2, swatch, swatch, 1,
                          kChartColours[s % std::size(kChartColours)]);
      text_at(canvas, label, value_style, x + swatch + 3, canvas.y + (body - value_style.size) / 2, colour::muted);
      x += swatch + 6 + text_width(canvas, label, value_style) + 10;
    }
    canvas.y += body * 1.5;
  }
  canvas.y += g.gap;
}

}  // namespace quillet::pdf
