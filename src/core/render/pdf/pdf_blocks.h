#pragma once
// Splits an assistant message body into the blocks a PDF draws on their own: text stretches,
// Markdown tables, picture lines, product cards and bar charts.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet::pdf {

enum class BlockKind { text, table, image, image_row, image_grid, products, chart };

struct PictureRef {
  std::string label;
  std::string address;
};

// The check reports the implicit members of any record that holds a Json value: it follows Json's own
// code into throwing paths those members never take.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct Block {
  BlockKind kind = BlockKind::text;
  std::vector<std::string> lines;              // text
  std::vector<std::vector<std::string>> rows;  // table; the first row is the header
  std::vector<PictureRef> pictures;            // image, image_row, image_grid
  Json payload;                                // products (a list) or chart (an object)
};

/// @brief The blocks of `body` in order. `chart_sources` and `generated_sources` are the picture
/// addresses of the message that are charts or generated pictures: those never join a gallery.
std::vector<Block> split_blocks(std::string_view body, const std::set<std::string>& chart_sources,
                                const std::set<std::string>& generated_sources);

/// @brief The pictures of a line made only of Markdown pictures ("![label](address)", separated by
/// white space); empty when the line holds anything else.
std::vector<PictureRef> picture_line(std::string_view line);

}  // namespace quillet::pdf
