#pragma once
// Inline markup of a line of assistant text as the PDF shows it: "**bold**", "`code`",
// "[text](http…)" links and bare http(s) addresses; single "*" emphasis marks are dropped.
#include <string>
#include <string_view>
#include <vector>

#include "core/render/pdf/pdf_span.h"

namespace quillet::pdf {

/// @brief Text that can be drawn by pango: valid UTF-8 without NUL, square glyphs unified.
std::string drawable_text(std::string_view text);

struct RichText {
  std::string text;         // what is drawn
  std::vector<Span> spans;  // bold, code and link ranges of `text`
};

/// @brief The line with its inline markup turned into spans.
RichText parse_inline(std::string_view line);

/// @brief The line's text without any inline marks (for headings and table cells); "**" ranges are
/// reported as bold spans.
RichText plain_inline(std::string_view line);

}  // namespace quillet::pdf
