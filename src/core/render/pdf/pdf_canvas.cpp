/*
 * Records drawing as closures grouped by page and replays them onto a cairo PDF surface at the
 * end. Callers lay text out through a cache, then call the drawing methods, which append steps to
 * the last page; positions are fixed at that moment, while the cairo calls run only in finish.
 * Because of this delay each step owns copies of, or shared references to, what it draws. Pictures
 * are fetched, decoded and cached when asked for, not at replay. finish knows the page total by
 * then, writes a footer on each page and frees the steps as it goes.
 */
#include "core/render/pdf/pdf_canvas.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/base64.h"
#include "common/text.h"
#include "core/render/image_shrink.h"
#include "core/render/pdf/pdf_text.h"

namespace quillet::pdf {

namespace {

// A PDF may fetch up to 300 pictures (failed attempts do not count) in 90 seconds in all.
constexpr ImageFetchLimits kPdfFetchLimits{300, 90.0, 6.0, std::size_t{12} * 1024 * 1024};

// Lifts only the cap on attempts; the other limits stay as given. The Canvas keeps the original
// cap in max_fetched_ and counts successful fetches against it in picture_bytes.
ImageFetchLimits attempts_unbounded(ImageFetchLimits limits) {
  limits.max_attempts = std::numeric_limits<int>::max();
  return limits;
}

// Pictures are embedded with at most this many pixels on the longer side: enough for print at the
// sizes a page shows them, without carrying a camera's full resolution into every PDF.
constexpr int kMaxPicturePixels = 2048;

// Pango measures in 1/PANGO_SCALE units, so 5120 units are 5 points.
double points(int pango_units) { return static_cast<double>(pango_units) / PANGO_SCALE; }

void set_rgb(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Pango colours have 16 bits per channel: 0.5 becomes 32767. Clamping first keeps the cast in
// range.
guint16 channel(double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535.0); }

// The radius is cut to half the shorter side so that the corner arcs cannot overlap: a 10 by 4 box
// with radius 3 gets 2. Only the path is made; the caller fills or clips it.
void rounded_path(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A string value of a tag attribute: quotes and backslashes escaped.
std::string tag_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A font that is not a fontconfig font, or whose pattern has no colour entry, counts as not
// coloured, since the flag starts false.
bool is_colour_font(PangoFont* font) {
  if (!PANGO_IS_FC_FONT(font)) return false;
  FcBool colour = FcFalse;
  FcPatternGetBool(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_COLOR, 0, &colour);
  return colour == FcTrue;
}

// Colour emoji reach the PDF as pictures, which carry no text: copying, searching and text
// extraction would lose them. Under each run of such pictures goes one glyph of an ordinary font
// whose text is the run's characters (the PDF records it as the glyph's text, or as an ActualText
// span when the glyph already stands for other text), at an opacity nobody sees and covered by the
// picture drawn after it.
void emoji_text_under_line(cairo_t* cr, PangoLayoutLine* line, double x, double baseline) {
  const char* text = pango_layout_get_text(line->layout);
  double run_x = x;
  // Pango lists a line's runs from left to right, so adding up the widths gives the left edge of
  // each one. The width is added for ordinary runs too, or later emoji would get their text in the
  // wrong place.
  for (GSList* node = line->runs; node; node = node->next) {
    auto* run = static_cast<PangoGlyphItem*>(node->data);
    const double width = points(pango_glyph_string_get_width(run->glyphs));
    if (is_colour_font(run->item->analysis.font) && run->item->length > 0) {
      PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
      const double size = std::max(1.0, points(pango_font_description_get_size(described)));
      pango_font_description_free(described);
      cairo_save(cr);
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, size);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.01);  // cairo drops anything fainter as fully clear
      cairo_glyph_t* found = nullptr;
      int found_count = 0;
      // The letter serves only to obtain a valid glyph index from the font; the text recorded for
      // it comes from the cluster below.
      cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, "x", 1, &found, &found_count, nullptr, nullptr,
                                       nullptr);
      if (found_count > 0) {
        cairo_glyph_t glyph{found[0].index, run_x, baseline};
        // One cluster ties all the bytes of the run to a single glyph, so a run of several emoji
        // is still recorded in full.
        cairo_text_cluster_t cluster{run->item->length, 1};
        cairo_show_text_glyphs(cr, text + run->item->offset, run->item->length, &glyph, 1, &cluster, 1,
                               cairo_text_cluster_flags_t{});
      }
      cairo_glyph_free(found);
      cairo_restore(cr);
    }
    run_x += width;
  }
}

// Cairo calls this from C code, which an exception must not cross. A failed append becomes an
// error status, which finish sees when it checks the surface.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// The line belongs to the layout, so whoever keeps the pointer must keep the LayoutPtr as well.
PangoLayoutLine* line_at(const LayoutPtr& layout, int index) {
  return pango_layout_get_line_readonly(layout.get(), index);
}

// Copies row by row because cairo's stride may be wider than the pixels of a row, while the
// decoded rows lie back to back. Cairo requires the flush before direct writes and the dirty mark
// after them. Null when the surface cannot be made.
SurfacePtr surface_of(const DecodedPicture& decoded) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, decoded.pixel_width, decoded.pixel_height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < decoded.pixel_height; ++row)
    std::memcpy(data + static_cast<std::ptrdiff_t>(row) * stride,
                decoded.argb.data() + static_cast<std::ptrdiff_t>(row) * decoded.pixel_width,
                static_cast<std::size_t>(decoded.pixel_width) * 4);
  cairo_surface_mark_dirty(surface);
  return SurfacePtr(surface, cairo_surface_destroy);
}

}  // namespace

Canvas::Canvas(const PdfSettings& settings, const FontChoice& fonts, std::optional<ImageFetchLimits> fetch_limits)
    : settings_(settings),
      geo_(geometry_of(settings)),
      fonts_(fonts),
      budget_(attempts_unbounded(fetch_limits.value_or(kPdfFetchLimits))),
      max_fetched_(fetch_limits.value_or(kPdfFetchLimits).max_attempts) {
  // The default font map belongs to this thread; it learns of font files added since it was made.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  // Kept per thread, like the font map it describes, so each thread refreshes its own map once
  // when it meets a new generation and skips the work for later canvases of the same one.
  thread_local unsigned seen_generation = 0;
  if (fonts_.generation != seen_generation && PANGO_IS_FC_FONT_MAP(map)) {
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
    seen_generation = fonts_.generation;
  }
  context_ = pango_font_map_create_context(map);
  // At 72 dots per inch one device unit is one point, which lets layout sizes and page coordinates
  // share a unit.
  pango_cairo_context_set_resolution(context_, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinting and rounding would fit glyphs to a pixel grid that a PDF does not have, and would
  // shift the measured widths.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context_, FALSE);
  // There must be a page from the start: add writes to the last page without checking, and this
  // also sets y.
  new_page();
}

Canvas::~Canvas() {
  // Layouts still held by the members hold their own reference to the context, so it lives until
  // they are gone.
  if (context_) g_object_unref(context_);
}

void Canvas::ensure(double height) {
  // At the top of a page nothing is gained by another one, so a block taller than a page starts
  // there and no blank page is left before it.
  if (y + height > geo_.bottom && !at_top()) new_page();
}

void Canvas::new_page() {
  pages_.emplace_back();
  y = geo_.top;
}

void Canvas::add(DrawStep step) { pages_.back().push_back(std::move(step)); }

namespace {

// Copies the raw object bytes, so it suits only plain values without pointers or padding.
template <class T>
void append_bytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Everything a layout is made from, as one string.
std::string layout_key(const std::string& text, const std::string& family, const TextStyle& style, double width,
                       const std::vector<Span>& spans) {
  std::string key;
  key.reserve(text.size() + family.size() + 32 + spans.size() * 48);
  append_bytes(key, style.size);
  append_bytes(key, width);
  // Packs both flags into one byte: bold adds 1, wrap_anywhere adds 2.
  key += static_cast<char>(int{style.bold} + 2 * int{style.wrap_anywhere});
  append_bytes(key, spans.size());
  for (const Span& span : spans) {
    append_bytes(key, span.kind);
    append_bytes(key, span.begin);
    append_bytes(key, span.end);
    append_bytes(key, span.rgb);
    // Lengths go before the url and the family so that two different inputs cannot run together
    // into the same key. The text comes last and needs none.
    append_bytes(key, span.url.size());
    key += span.url;
  }
  append_bytes(key, family.size());
  key += family;
  key += text;
  return key;
}

}  // namespace

// A null family is resolved to the body family before the key is built, so naming that family
// outright finds the same entry. The result is shared with recorded steps and must not be changed.
LayoutPtr Canvas::layout(const std::string& text, const TextStyle& style, double width,
                         const std::vector<Span>& spans) {
  std::string key = layout_key(text, style.family ? *style.family : fonts_.body, style, width, spans);
  if (auto found = layouts_.find(key); found != layouts_.end()) return found->second;
  LayoutPtr made = make_layout(text, style, width, spans);
  layouts_.emplace(std::move(key), made);
  return made;
}

LayoutPtr Canvas::make_layout(const std::string& text, const TextStyle& style, double width,
                              const std::vector<Span>& spans) {
  PangoLayout* raw = pango_layout_new(context_);
  LayoutPtr layout(raw, g_object_unref);
  PangoFontDescription* font = pango_font_description_from_string((style.family ? *style.family : fonts_.body).c_str());
  // An absolute size is in device units, here points, and is not scaled by the resolution.
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  if (style.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(raw, font);
  pango_font_description_free(font);
  // Stops pango from choosing the base direction from the text; the context's direction applies
  // instead.
  pango_layout_set_auto_dir(raw, FALSE);
  // Without a width pango does not wrap, which is what single-line measuring with width 0 relies
  // on.
  if (width > 0) {
    pango_layout_set_width(raw, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(raw, style.wrap_anywhere ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(raw, text.data(), static_cast<int>(text.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  // Words broken at the box edge stay as they are: no hyphen appears that the text does not hold.
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  {
    // Span offsets are byte positions in the UTF-8 text, as pango expects. The list takes
    // ownership of each attribute inserted.
    const auto insert = [&](PangoAttribute* attr, const Span& span) {
      attr->start_index = static_cast<guint>(span.begin);
      attr->end_index = static_cast<guint>(span.end);
      pango_attr_list_insert(attrs, attr);
    };
    const auto foreground = [&](Rgb c, const Span& span) {
      insert(pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), span);
    };
    for (const Span& span : spans) {
      switch (span.kind) {
        case Span::bold:
          insert(pango_attr_weight_new(PANGO_WEIGHT_BOLD), span);
          break;
        case Span::code:
          insert(pango_attr_family_new(fonts_.mono.c_str()), span);
          // Code is set slightly smaller than its surroundings: size 10 gives 9.2 points, or 9420
          // pango units.
          insert(pango_attr_size_new_absolute(static_cast<int>(style.size * 0.92 * PANGO_SCALE)), span);
          foreground(colour::inline_code, span);
          break;
        case Span::link:
          foreground(colour::link, span);
          insert(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), span);
          break;
        case Span::coloured:
          foreground(span.rgb, span);
          break;
      }
    }
  }
  pango_layout_set_attributes(raw, attrs);
  // The layout holds its own reference to the list, so only ours is released here.
  pango_attr_list_unref(attrs);
  return layout;
}

int Canvas::line_count(const LayoutPtr& layout) const { return pango_layout_get_line_count(layout.get()); }

double Canvas::line_width(const LayoutPtr& layout, int index) const {
  PangoRectangle logical;
  pango_layout_line_get_extents(line_at(layout, index), nullptr, &logical);
  return points(logical.width);
}

double Canvas::layout_width(const LayoutPtr& layout) const {
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return points(logical.width);
}

// The spans must be the ones the layout was made with, as their byte offsets are compared with the
// line's. Pills and link areas are added as steps before the text, so the pills lie under the
// glyphs. An index without a line draws nothing.
void Canvas::draw_line(const LayoutPtr& layout, int index, double x, double baseline, Rgb rgb,
                       const std::vector<Span>& spans, double line_height) {
  PangoLayoutLine* line = line_at(layout, index);
  if (!line) return;
  const int line_begin = line->start_index;
  const int line_end = line->start_index + line->length;
  const double lh = line_height > 0 ? line_height : geo_.line_height;
  for (const Span& span : spans) {
    if (span.kind != Span::code && span.kind != Span::link) continue;
    // Cuts the span to this line. With a line of bytes 40 to 80 and a span of 30 to 50, only 40 to
    // 50 is marked here; the rest is marked when the line before is drawn.
    const int begin = std::max(line_begin, static_cast<int>(span.begin));
    const int end = std::min(line_end, static_cast<int>(span.end));
    if (begin >= end) continue;
    int* ranges = nullptr;
    int count = 0;
    // With mixed text directions one stretch of bytes can cover several separate x ranges. They
    // come as start and end pairs in an array that the caller frees.
    pango_layout_line_get_x_ranges(line, begin, end, &ranges, &count);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      const double x0 = x + points(ranges[2 * i]);
      const double x1 = x + points(ranges[2 * i + 1]);
      // The pill reaches 0.7 mm past the text on both sides and ends 1.2 mm below the baseline.
      // For a body size of 10, a link area starts 10 points above the baseline and is 13 high.
      if (span.kind == Span::code)
        fill_rounded(x0 - mm(0.7), baseline + mm(1.2) - lh * 0.74, x1 - x0 + mm(1.4), lh * 0.74, 2,
                     colour::inline_code_pill);
      else
        link_area(x0, baseline - settings_.body_size, x1 - x0, settings_.body_size * 1.3, span.url);
    }
    g_free(ranges);
  }
  // The step captures the layout as well as the line, because the line pointer is valid only while
  // its layout lives.
  add([layout, line, x, baseline, rgb](cairo_t* cr) {
    emoji_text_under_line(cr, line, x, baseline);
    set_rgb(cr, rgb);
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, line);
  });
}

// Returns the cleaned text whole if it fits. Otherwise a binary search over code points, not
// bytes, finds the cut, so no UTF-8 sequence is split. If not even one character fits beside the
// ellipsis, the ellipsis alone is returned, whatever its width.
std::string Canvas::shorten(const std::string& text, const TextStyle& style, double width) {
  std::string clean = drawable_text(text);
  LayoutPtr whole = layout(clean, style, 0);
  if (layout_width(whole) <= width) return clean;
  // The longest prefix that fits together with the ellipsis.
  std::u32string chars = utf8_to_u32(clean);
  std::size_t low = 0, high = chars.size();
  while (low < high) {
    // Rounding up is what ends the loop: with low 3 and high 4 it tries 4, while rounding down
    // would try 3 and leave low unchanged for ever.
    const std::size_t mid = (low + high + 1) / 2;
    LayoutPtr probe = layout(u32_to_utf8(std::u32string_view(chars).substr(0, mid)) + "…", style, 0);
    if (layout_width(probe) <= width)
      low = mid;
    else
      high = mid - 1;
  }
  return u32_to_utf8(std::u32string_view(chars).substr(0, low)) + "…";
}

// The y here is the parameter, which hides the canvas position; drawing does not move that
// position.
void Canvas::fill_rounded(double x, double y, double w, double h, double radius, Rgb rgb) {
  if (w <= 0 || h <= 0) return;
  add([=](cairo_t* cr) {
    rounded_path(cr, x, y, w, h, radius);
    set_rgb(cr, rgb);
    cairo_fill(cr);
  });
}

void Canvas::stroke_line(double x1, double y1, double x2, double y2, double width, Rgb rgb) {
  add([=](cairo_t* cr) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_set_line_width(cr, width);
    set_rgb(cr, rgb);
    cairo_stroke(cr);
  });
}

// The rectangle in the attributes defines the clickable area, so nothing is drawn between the
// begin and end of the tag. The string is built now and copied into the step.
void Canvas::link_area(double x, double y, double w, double h, const std::string& url) {
  if (w <= 0 || h <= 0 || url.empty()) return;
  char rect[160];
  std::snprintf(rect, sizeof rect, "rect=[%.2f %.2f %.2f %.2f] ", x, y, w, h);
  const std::string attributes = std::string(rect) + "uri='" + tag_string(url) + "'";
  add([attributes](cairo_t* cr) {
    cairo_tag_begin(cr, CAIRO_TAG_LINK, attributes.c_str());
    cairo_tag_end(cr, CAIRO_TAG_LINK);
  });
}

void Canvas::draw_picture(const SurfacePtr& picture, double x, double y, double w, double h, double radius,
                          std::optional<Rgb> multiply, bool cover) {
  if (!picture || w <= 0 || h <= 0) return;
  const double pw = cairo_image_surface_get_width(picture.get());
  const double ph = cairo_image_surface_get_height(picture.get());
  add([=](cairo_t* cr) {
    cairo_save(cr);
    if (radius > 0)
      rounded_path(cr, x, y, w, h, radius);
    else
      cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    // The backing colour is painted first and the picture multiplied onto it, so white parts of
    // the picture take on that colour.
    if (multiply) {
      set_rgb(cr, *multiply);
      cairo_paint(cr);
    }
    // Fill the box (cover) or fit inside it (contain), centred.
    const double scale = cover ? std::max(w / pw, h / ph) : std::min(w / pw, h / ph);
    cairo_translate(cr, x + (w - pw * scale) / 2, y + (h - ph * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture.get(), 0, 0);
    if (multiply) cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
    cairo_paint(cr);
    cairo_restore(cr);
  });
}

// Both sources end as a data URI and share the decoding below. Data addresses use none of the
// fetch allowance; their scheme is matched in any letter case.
std::optional<std::string> Canvas::picture_bytes(const std::string& address) {
  std::string data_uri;
  if (starts_with(ascii_lower(address.substr(0, 5)), "data:")) {
    data_uri = address;
  } else if (is_fetchable_image_address(address)) {
    if (fetched_ >= max_fetched_) return std::nullopt;
    auto fetched = fetch_image_as_data_uri(address, budget_);
    if (!fetched) return std::nullopt;
    // Counted only after success, so a failed fetch does not use up one of the allowed pictures.
    ++fetched_;
    data_uri = std::move(*fetched);
  } else {
    return std::nullopt;
  }
  const std::size_t marker = data_uri.find(";base64,");
  if (marker == std::string::npos) return std::nullopt;
  // Skips the 8 characters of the marker: in "data:image/png;base64,AAAA" it is found at 14 and
  // the payload starts at 22.
  auto bytes = base64_decode_lenient(std::string_view(data_uri).substr(marker + 8));
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

// Failures are stored too, as an empty entry, so a bad address is not tried again in this render.
// The recorded width and height come from the decoder's own fields and need not match the
// surface's pixel size, which draw_picture reads from the surface itself.
std::optional<Canvas::Picture> Canvas::picture(const std::string& address) {
  if (auto it = pictures_.find(address); it != pictures_.end()) return it->second;
  std::optional<Picture> result;
  if (auto bytes = picture_bytes(address)) {
    if (auto decoded = decode_picture(*bytes, kMaxPicturePixels)) {
      if (SurfacePtr surface = surface_of(*decoded)) result = Picture{surface, decoded->width, decoded->height};
    }
  }
  pictures_.emplace(address, result);
  return result;
}

// Call once, after all drawing: the steps are cleared as they are replayed, so a second call would
// write pages holding only footers.
std::string Canvas::finish(const std::string& title) {
  std::string out;
  // Cairo writes into this string through the callback, so it must outlive the surface.
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_to_string, &out, geo_.page_width, geo_.page_height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("the PDF surface could not be created");
  }
  const std::string clean_title = drawable_text(title);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, clean_title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Quillet");
  cairo_t* cr = cairo_create(surface);
  layouts_.clear();  // each page's steps hold their own layouts, freed as the page is drawn

  const TextStyle footer_style{nullptr, 8};
  const LayoutPtr product = layout("Saved with Quillet", footer_style, 0);
  const std::size_t total = pages_.size();
  for (std::size_t page = 0; page < total; ++page) {
    for (const DrawStep& step : pages_[page]) {
      // Keeps a step's clip, scale, operator and colour from leaking into the next step or the
      // footer.
      cairo_save(cr);
      step(cr);
      cairo_restore(cr);
    }
    pages_[page].clear();  // the steps hold layouts and pictures: free them as soon as they are drawn
    // Right-aligned by its own width below; the first of three pages reads "1 / 3".
    const LayoutPtr number = layout(std::to_string(page + 1) + " / " + std::to_string(total), footer_style, 0);
    set_rgb(cr, colour::footer);
    cairo_move_to(cr, geo_.left, geo_.footer_baseline);
    pango_cairo_show_layout_line(cr, line_at(product, 0));
    cairo_move_to(cr, geo_.right - layout_width(number), geo_.footer_baseline);
    pango_cairo_show_layout_line(cr, line_at(number, 0));
    cairo_show_page(cr);
  }
  // Cairo errors stick to the context, so one check after the loop covers every step. It must be
  // read before the context is destroyed.
  const cairo_status_t drawing = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the remaining output through the callback, so the surface status is read only
  // afterwards; a failed append shows up there.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (drawing != CAIRO_STATUS_SUCCESS || status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("the PDF could not be drawn: ") +
                             cairo_status_to_string(drawing != CAIRO_STATUS_SUCCESS ? drawing : status));
  return out;
}

}  // namespace quillet::pdf
