#pragma once
// Rewrites of an HTML fragment, applied in turn by the HTML renderer after the Markdown conversion.
#include <set>
#include <string>
#include <vector>

#include "core/model/message.h"
#include "core/render/html/html_tree.h"

namespace quillet::html {

/// @brief The private token that stands for code block `index` while the Markdown converter runs.
std::string code_token(std::size_t index);
/// @brief Replaces code tokens by code blocks at their place: a `pre` holding only a token becomes
/// that block; a token in running text splits the text, and a paragraph (or other inline
/// container) around it is split so the block stands between the two halves.
void expand_code_tokens(Fragment& fragment, const std::vector<CodeBlock>& blocks);
/// @brief Tokens left in attribute values or out of range become the marker text again.
void restore_code_tokens_text(std::string& html);

/// @brief Moves block elements (code, product cards, charts) out of paragraphs and other inline
/// containers, splitting those around them; empty halves are dropped.
void lift_blocks(Fragment& fragment);

/// @brief A `pre` › `code` holding only "#".."######", white space and one line becomes a heading.
void repair_headings(Fragment& fragment);
/// @brief http(s) addresses in text outside a, code, pre, style and script become links.
void link_bare_addresses(Fragment& fragment);
/// @brief Line breaks at the end of p, li, td and th are dropped.
void drop_trailing_breaks(Fragment& fragment);
/// @brief `link_bare_addresses` and `drop_trailing_breaks` (and `repair_headings` when
/// `headings`) in one walk, and each table wrapped in `div class="table-wrap"`, which scrolls
/// sideways when the table is wider than the column.
void tidy_converted(Fragment& fragment, bool headings);

/// @brief Caption markers: a paragraph of only a caption becomes `p class="img-source"`, others
/// `span class="img-source"` (nothing for an empty caption).
void apply_captions(Fragment& fragment);
/// @brief The first `img` showing each generated picture gets the class quillet-gen-image.
void mark_generated_images(Fragment& fragment, const std::vector<ImageBlock>& blocks);
/// @brief Shopping thumbnails wrapped in `span class="shop-tile"`.
void wrap_shop_tiles(Fragment& fragment);
/// @brief Product and chart markers as cards and charts; a marker alone in a paragraph replaces it.
void replace_product_and_chart_markers(Fragment& fragment);
/// @brief `apply_captions` and `replace_product_and_chart_markers` in one walk.
void replace_captions_products_and_charts(Fragment& fragment);
/// @brief Runs of two or more paragraphs each holding one lone picture become a picture grid,
/// unless one of the pictures is generated or one of `chart_sources`.
void group_image_grid(Fragment& fragment, const std::set<std::string>& chart_sources);

/// @brief Code blocks with a language class coloured by the syntax highlighter (`pre class="pyg"`),
/// then every code block with a language given a header with the language's display name.
void colour_and_head_code_blocks(Fragment& fragment);

}  // namespace quillet::html
