#pragma once
// The drawing state of one PDF render: the pages drawn so far (kept as drawing steps, so the page
// count can go into every footer before anything is written), the current position, the geometry,
// the fonts, text layout through pango, and the picture fetch budget.
#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/render/image_fetch.h"
#include "core/render/pdf/pdf_fonts.h"
#include "core/render/pdf/pdf_settings.h"
#include "core/render/pdf/pdf_span.h"

namespace quillet::pdf {

namespace colour {
inline constexpr Rgb text{0.13, 0.14, 0.16};
inline constexpr Rgb heading{0.10, 0.11, 0.13};
inline constexpr Rgb meta{0.50, 0.53, 0.57};
inline constexpr Rgb link{0.10, 0.45, 0.91};
inline constexpr Rgb inline_code{0.20, 0.22, 0.30};
inline constexpr Rgb inline_code_pill{0.93, 0.94, 0.96};
inline constexpr Rgb user_bubble{0.95, 0.96, 0.97};
inline constexpr Rgb participant_bubble{0.95, 0.95, 0.96};
inline constexpr Rgb code_background{0.05, 0.067, 0.09};
inline constexpr Rgb code_text{0.90, 0.93, 0.95};
inline constexpr Rgb code_header{0.55, 0.57, 0.61};
inline constexpr Rgb quote_bar{0.78, 0.80, 0.83};
inline constexpr Rgb rule{0xd9 / 255.0, 0xd9 / 255.0, 0xd9 / 255.0};
inline constexpr Rgb footer{0.55, 0.58, 0.62};
inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb table_grid{0xcc / 255.0, 0xcc / 255.0, 0xcc / 255.0};
inline constexpr Rgb table_header{0xf2 / 255.0, 0xf2 / 255.0, 0xf2 / 255.0};
inline constexpr Rgb tile{240 / 255.0, 240 / 255.0, 240 / 255.0};
inline constexpr Rgb muted{0x5f / 255.0, 0x63 / 255.0, 0x68 / 255.0};
inline constexpr Rgb product_meta{0.37, 0.38, 0.39};
inline constexpr Rgb product_comment{0.24, 0.25, 0.26};
}  // namespace colour

using LayoutPtr = std::shared_ptr<PangoLayout>;
using SurfacePtr = std::shared_ptr<cairo_surface_t>;
using DrawStep = std::function<void(cairo_t*)>;

struct TextStyle {
  const std::string* family = nullptr;  // body family when null
  double size = 10;
  bool bold = false;
  bool wrap_anywhere = false;  // code: break between any characters
};

class Canvas {
 public:
  Canvas(const PdfSettings& settings, const FontChoice& fonts, std::optional<ImageFetchLimits> fetch_limits = {});
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  const Geometry& geo() const { return geo_; }
  const PdfSettings& settings() const { return settings_; }
  const FontChoice& fonts() const { return fonts_; }
  double y = 0;

  /// @brief Starts a new page when `height` does not fit below the current position.
  void ensure(double height);
  void new_page();
  bool at_top() const { return y <= geo_.top + 0.01; }
  double room() const { return geo_.bottom - y; }
  std::size_t page_count() const { return pages_.size(); }
  void add(DrawStep step);

  /// @brief A paragraph laid out at `width` points (no wrapping when width <= 0). A paragraph of the
  /// same text, style, width and spans is laid out once per render and shared (layouts are never
  /// changed once made, and each drawing step names its own position).
  LayoutPtr layout(const std::string& text, const TextStyle& style, double width, const std::vector<Span>& spans = {});
  int line_count(const LayoutPtr& layout) const;
  /// @brief Logical width of line `index` in points.
  double line_width(const LayoutPtr& layout, int index) const;
  /// @brief The widest line in points.
  double layout_width(const LayoutPtr& layout) const;
  /// @brief Draws line `index` with its baseline at (x, baseline) in `rgb` (spans keep their colours),
  /// with the pills of its code spans and the clickable areas of its links.
  void draw_line(const LayoutPtr& layout, int index, double x, double baseline, Rgb rgb,
                 const std::vector<Span>& spans = {}, double line_height = 0);
  /// @brief One line of text shortened with "…" to `width`.
  std::string shorten(const std::string& text, const TextStyle& style, double width);

  void fill_rounded(double x, double y, double w, double h, double radius, Rgb rgb);
  void stroke_line(double x1, double y1, double x2, double y2, double width, Rgb rgb);
  void link_area(double x, double y, double w, double h, const std::string& url);
  /// @brief Draws `picture` scaled into the box (x, y, w, h); with `radius` clipped to a rounded box,
  /// with `multiply` blended onto that colour.
  void draw_picture(const SurfacePtr& picture, double x, double y, double w, double h, double radius = 0,
                    std::optional<Rgb> multiply = std::nullopt, bool cover = false);

  /// @brief The bytes of a picture address (data: or http(s), under the fetch budget), cached.
  std::optional<std::string> picture_bytes(const std::string& address);
  /// @brief A decoded picture with its own size in pixels, cached; nothing when it cannot be had.
  struct Picture {
    SurfacePtr surface;
    int width = 0;
    int height = 0;
  };
  std::optional<Picture> picture(const std::string& address);

  /// @brief Writes every page with its footer and returns the PDF bytes; throws on failure.
  std::string finish(const std::string& title);

 private:
  PdfSettings settings_;
  Geometry geo_;
  FontChoice fonts_;
  PangoContext* context_ = nullptr;
  std::vector<std::vector<DrawStep>> pages_;
  ImageFetchBudget budget_;  // time spent; attempts are not limited here
  int max_fetched_;
  int fetched_ = 0;
  std::map<std::string, std::optional<Picture>> pictures_;
  std::unordered_map<std::string, LayoutPtr> layouts_;  // by layout_key

  LayoutPtr make_layout(const std::string& text, const TextStyle& style, double width, const std::vector<Span>& spans);
};

}  // namespace quillet::pdf
