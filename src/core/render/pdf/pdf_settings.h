#pragma once
// The page, font and spacing settings of a PDF, read afresh at each render, and the geometry
// derived from them. Lengths are in points (1 mm = 72 / 25.4 points).
#include <string>

#include "common/json.h"

namespace quillet::pdf {

inline constexpr double kPointsPerMm = 72.0 / 25.4;
inline double mm(double millimetres) { return millimetres * kPointsPerMm; }

struct PdfSettings {
  double page_width = 595.2756;  // A4
  double page_height = 841.8898;
  double margin = mm(20.0);
  int body_size = 10;
  int title_size = 14;
  int header_size = 11;
  double line_spacing = mm(5.0);
  std::string ttf_path;
};

/// @brief PDF_PAGE_SIZE ("LETTER" or A4), PDF_LANDSCAPE, PDF_MARGIN_MM, the three font sizes
/// (whole numbers), PDF_LINE_SPACING_MM and PDF_TTF_PATH: environment first, then `settings`, then
/// the default; a value of the wrong kind gives the default.
PdfSettings read_pdf_settings(const Json& settings);

struct Geometry {
  double page_width, page_height;
  double left, right, top, bottom;  // y grows downwards: top < bottom
  double width;                     // right - left
  double line_height;               // LH: line spacing, at least body size x 1.2 + 1.5
  double gap;                       // paragraph gap: LH x 0.4
  double bubble_max;                // width x 0.72
  double footer_baseline;           // margin x 0.6 above the lower edge
};

Geometry geometry_of(const PdfSettings& settings);

}  // namespace quillet::pdf
