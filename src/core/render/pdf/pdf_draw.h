#pragma once
// Drawing steps of a PDF body that work on the shared canvas: each draws at the current position
// and moves it down.
#include <string>
#include <vector>

#include "common/json.h"
#include "core/render/pdf/pdf_blocks.h"
#include "core/render/pdf/pdf_canvas.h"

namespace quillet::pdf {

enum class Align { left, right };

void draw_table(Canvas& canvas, const std::vector<std::vector<std::string>>& rows);
/// @brief One picture within the normal box (or the large box), or its fallback text.
void draw_picture_block(Canvas& canvas, const PictureRef& picture, bool large, Align align);
/// @brief Tiles of three per row: contained on grey (`row`) or covering the tile (gallery).
void draw_tiles(Canvas& canvas, const std::vector<PictureRef>& pictures, bool gallery);
void draw_products(Canvas& canvas, const Json& items);
void draw_chart(Canvas& canvas, const Json& chart);

/// @brief "[label]", or "[画像]" / "[Image]" by the interface language when the label is empty.
std::string picture_fallback_text(const std::string& label);

}  // namespace quillet::pdf
