#pragma once
// Small text operations on the HTML of export pages: tags out, entities decoded (html::unescape_html),
// names percent-decoded.
#include <string>
#include <string_view>

namespace quillet {

/// @brief Every tag replaced by `replacement`.
std::string strip_html_tags(std::string_view html, std::string_view replacement = "");
/// @brief Tags removed, entities decoded, trimmed.
std::string html_to_plain(std::string_view html);
/// @brief %XX sequences decoded ("+" stays); the result is made valid UTF-8.
std::string percent_decode_name(std::string_view text);
/// @brief Runs of white space collapsed to one blank, trimmed.
std::string collapse_whitespace(std::string_view text);

}  // namespace quillet
