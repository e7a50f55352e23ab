#pragma once
// Writing text into HTML: the one place that turns markup characters into entities and back.
#include <string>
#include <string_view>

namespace quillet::html {

/// @brief "&", "<" and ">" as entities, in that order.
std::string escape_html(std::string_view text);
/// @brief `escape_html` plus the double quote, for attribute values.
std::string escape_attribute(std::string_view text);
/// @brief Appends `text` escaped as `escape_html` (`attribute`: as `escape_attribute`) does.
void append_escaped(std::string& out, std::string_view text, bool attribute = false);
/// @brief Character references (named ones the producers write, and numeric ones) back to text.
std::string unescape_html(std::string_view text);

}  // namespace quillet::html
