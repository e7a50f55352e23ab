#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// @brief Removes Unicode-agnostic ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string trim(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string text, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view text, char sep);
/// @brief Every byte except ASCII letters, digits, `-._~` and those in `keep` written as %XX (upper case).
std::string percent_encode(std::string_view text, std::string_view keep = "");

/// @brief True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);
/// @brief Decodes the code point at byte `i`: answers its length, or 0 when the sequence there is ill-formed.
std::size_t utf8_decode_at(std::string_view text, std::size_t i, char32_t& cp);
/// @brief Decodes UTF-8; ill-formed bytes become U+FFFD.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
/// @brief The text itself when well-formed UTF-8, else a copy with ill-formed bytes as U+FFFD.
std::string make_valid_utf8(std::string_view text);
/// @brief Number of code points in UTF-8 text.
std::size_t utf8_length(std::string_view text);
/// @brief The first `max_code_points` code points of UTF-8 text.
std::string utf8_truncate(std::string_view text, std::size_t max_code_points);

}  // namespace quillet
