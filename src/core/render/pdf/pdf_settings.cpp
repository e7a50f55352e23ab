/*
 * Turns the raw PDF settings into checked numbers, then into page coordinates in points. Each
 * numeric setting passes through text, strict parsing and a range check, and a value that fails
 * gives its default instead of an error. The geometry step does no checks of its own, so it relies
 * on the limits applied while reading.
 */
#include "core/render/pdf/pdf_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "core/render/render_settings.h"

namespace quillet::pdf {

namespace {

std::optional<double> as_number(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be a number: "20mm" stops at the "m" and is refused. The finite check is
  // needed because from_chars also accepts "inf" and "nan".
  if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A setting as text whatever its JSON kind, so numbers in the settings file count as well.
std::string setting_text(const std::string& key, const Json& settings) {
  const auto it = settings.find(key);
  // The number goes in as the fallback beside empty settings, so an environment variable still
  // wins over it.
  if (it != settings.end() && it->is_number()) return render_text_setting(key, it->dump(), Json::object());
  return render_text_setting(key, "", settings);
}

// Out-of-range values are not clamped: a margin of 61 gives 20, not 60.
double number_setting(const std::string& key, double fallback, double low, double high, const Json& settings) {
  const auto value = as_number(setting_text(key, settings));
  return value && *value >= low && *value <= high ? *value : fallback;
}

int whole_setting(const std::string& key, int fallback, const Json& settings) {
  const auto value = as_number(setting_text(key, settings));
  // Sizes such as 10.5 are refused rather than rounded.
  if (!value || *value != std::floor(*value) || *value < 4 || *value > 72) return fallback;
  return static_cast<int>(*value);
}

}  // namespace

PdfSettings read_pdf_settings(const Json& settings) {
  PdfSettings s;
  if (ascii_upper(render_text_setting("PDF_PAGE_SIZE", "A4", settings)) == "LETTER") {
    s.page_width = 612.0;
    s.page_height = 792.0;
  }
  // The swap follows the choice of paper, so landscape LETTER becomes 792 by 612.
  if (render_switch("PDF_LANDSCAPE", false, settings)) std::swap(s.page_width, s.page_height);
  // A margin that leaves no room for text would make every block start a new page forever.
  s.margin = mm(number_setting("PDF_MARGIN_MM", 20.0, 0.0, 60.0, settings));
  s.body_size = whole_setting("PDF_BODY_FONT_SIZE", 10, settings);
  s.title_size = whole_setting("PDF_TITLE_FONT_SIZE", 14, settings);
  s.header_size = whole_setting("PDF_HEADER_FONT_SIZE", 11, settings);
  s.line_spacing = mm(number_setting("PDF_LINE_SPACING_MM", 5.0, 0.0, 50.0, settings));
  s.ttf_path = render_text_setting("PDF_TTF_PATH", "", settings);
  return s;
}

Geometry geometry_of(const PdfSettings& s) {
  Geometry g{};
  g.page_width = s.page_width;
  g.page_height = s.page_height;
  g.left = s.margin;
  g.right = s.page_width - s.margin;
  g.top = s.margin;
  g.bottom = s.page_height - s.margin;
  g.width = g.right - g.left;
  // At the defaults 5 mm is 14.17 points and beats 10 * 1.2 + 1.5 = 13.5; at body size 12 the font
  // term, 15.9, wins and keeps lines from crowding.
  g.line_height = std::max(s.line_spacing, s.body_size * 1.2 + 1.5);
  g.gap = g.line_height * 0.4;
  g.bubble_max = g.width * 0.72;
  g.footer_baseline = s.page_height - s.margin * 0.6;
  return g;
}

}  // namespace quillet::pdf
