#pragma once
// Markdown message text to an HTML fragment: markup and entities written in the text stay literal,
// code markers become code blocks at their place, headings indented by mistake are repaired and
// bare addresses become links.
#include <string>
#include <string_view>
#include <vector>

#include "core/model/message.h"
#include "core/render/html/html_tree.h"

namespace quillet {

/// @brief The HTML fragment of a Markdown text with the message's code blocks; "<p></p>" when empty.
std::string text_to_html(std::string_view text, const std::vector<CodeBlock>& code_blocks);

namespace html {

/// @brief `text_to_html` as nodes, for further rewriting.
Fragment markdown_fragment(std::string_view text, const std::vector<CodeBlock>& code_blocks);

/// @brief Without the Markdown converter (or for text nested too deeply for it): paragraphs with
/// line breaks, fenced code blocks recognised.
Fragment plain_markdown_fragment(std::string_view text);

/// @brief The words of a Markdown text without its markup (emphasis marks, heading signs, code
/// ticks, link addresses), as a one-line preview shows them; the text itself when it cannot be read.
std::string markdown_plain_text(std::string_view text);

/// @brief Registers the converter's extensions once; later conversions start at once.
void warm_markdown_converter();

}  // namespace html
}  // namespace quillet
