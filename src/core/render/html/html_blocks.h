#pragma once
// Markup of the blocks the HTML renderer writes itself: code blocks, picture paragraphs, product
// cards and bar charts, plus the small text rules they share.
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/model/message.h"
#include "core/render/html/html_tree.h"

namespace quillet::html {

/// @brief Well-formed UTF-8 without the characters an HTML page may not hold (C0 controls other
/// than tab, LF, FF and CR; DEL; C1 controls; noncharacters), each replaced by U+FFFD.
std::string clean_text(std::string_view text);

/// @brief True for an address a page may load or link: http(s), and data: for pictures.
bool is_web_address(std::string_view address);
bool is_picture_data_address(std::string_view address);
/// @brief The picture source of a block that a page may show (`data_uri`, else `src`); "" otherwise.
std::string safe_image_source(const ImageBlock& block);

/// @brief `pre` › `code` with the class language-LANG when the block has a language.
Node code_block_node(const CodeBlock& block);
/// @brief `p class="quillet-image"` › `img`, or a `p` with the image mark when there is no source.
Node image_paragraph(const ImageBlock& block);

/// @brief The name shown above a code block ("Python" for "py"); an unknown language as given.
std::string code_language_display_name(std::string_view language);

/// @brief Product cards for a product list (the first item's kind decides the layout); nothing when
/// the list holds no object.
Fragment products_nodes(const Json& items);
/// @brief A bar chart for a chart specification; nothing without categories or series.
Fragment chart_nodes(const Json& chart);
/// @brief The shopping site's search address for a query; "" for an empty query or without a site.
std::string shopping_search_url(std::string_view query);
/// @brief True for an address of the shopping site's product thumbnails (any case).
bool is_shopping_thumbnail(std::string_view address);

}  // namespace quillet::html
