#pragma once
// The core renderers bound to the Gemini edition's fixed extras.
#include "core/render/renderer_contract.h"

namespace quillet::gemini {

/// @brief Assistant label "Gemini", the HTML glyph style and font stack, the PDF glyph colour.
RendererExtras gemini_renderer_extras();
/// @brief The renderers a save uses; an empty member is a format this build cannot write.
RendererSet gemini_renderers();

}  // namespace quillet::gemini
