#pragma once
// The stylesheets of the two HTML layouts and the font stack they use.
#include <string>
#include <string_view>

namespace quillet::html {

inline constexpr std::string_view kSimpleFontStack = "-apple-system,BlinkMacSystemFont,Segoe UI,Helvetica,Arial";
inline constexpr std::string_view kDefaultGlyphStyle =
    "linear-gradient(135deg,#8ab4f8,#5c8dff);box-shadow:0 0 16px rgba(118,167,255,.18)";

/// @brief The layout's stack, led by the user's font (quotes and characters that could end the
/// declaration removed, then single-quoted) when `user_font` is not blank.
std::string font_stack(std::string_view user_font, std::string_view default_stack);

/// @brief The modern layout: colour variables with a dark scheme, messages, prose, pictures,
/// products, charts, the highlighter's token colours under `.prose .pyg` and narrow screens.
std::string modern_stylesheet(std::string_view font_stack, std::string_view glyph_style);
/// @brief The simple layout: boxed messages, dark code blocks without colouring.
std::string simple_stylesheet(std::string_view font_stack);

}  // namespace quillet::html
