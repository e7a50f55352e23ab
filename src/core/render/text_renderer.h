#pragma once
// The plain-text document of a conversation.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/message.h"
#include "core/render/renderer_contract.h"

namespace quillet {

/// @brief Title and metadata lines, then each message under a "----- N. label -----" line with
/// pictures as marks, shopping links as their text and Markdown tables aligned for a fixed-width font.
std::string render_text(const std::string& title, const std::string& url, const std::string& ts,
                        const std::vector<Message>& messages, const std::optional<std::string>& tags,
                        bool is_temporary_chat, const RendererExtras& extras = {},
                        const Json& settings = Json::object());

/// @brief `render_text` bound to an edition's extras.
TextRenderer make_text_renderer(RendererExtras extras);

/// @brief Columns a text takes in a fixed-width font: control characters 0, East Asian Wide,
/// Fullwidth and Ambiguous characters 2, others 1.
std::size_t display_width(std::string_view text);
/// @brief A Markdown table row: the line, spaces aside, starts and ends with "|".
bool looks_like_table_row(std::string_view line);
/// @brief Cells of a table row: one leading and one trailing "|" removed, split at "|" except
/// "\|" (a literal bar), each cell trimmed.
std::vector<std::string> split_table_cells(std::string_view line);
/// @brief The cell count of a table separator row ("|---|:--:|"), or 0 when the line is not one
/// or has fewer than two cells.
std::size_t table_separator_cells(std::string_view line);
/// @brief Markdown tables with cells padded so the columns line up.
std::string realign_markdown_tables(std::string_view text);
/// @brief Markdown links to the shopping site's results (`ShoppingSite::results_link_mark`) replaced by their text.
std::string reduce_shopping_links(std::string_view text);

}  // namespace quillet
