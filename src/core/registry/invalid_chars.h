#pragma once
// The characters that may not appear in a file name.
#include <string_view>

namespace quillet {

/// @brief The nine printable characters Windows forbids in file names.
inline constexpr std::u32string_view INVALID_PRINTABLE_CHARS = U"\\/:*?\"<>|";

/// @brief True for the printable forbidden characters, U+0000 to U+001F and U+007F.
constexpr bool is_invalid_filename_char(char32_t c) {
  return c <= 0x1F || c == 0x7F || INVALID_PRINTABLE_CHARS.find(c) != std::u32string_view::npos;
}

/// @brief True for the characters that change the direction of the text around them (the marks, embeddings,
/// overrides and isolates): in a file name they disguise it ("RTL \u202Egpj.exe" shows as "exe.jpg").
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace quillet
