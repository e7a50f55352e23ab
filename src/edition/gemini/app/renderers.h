#pragma once
// The core renderers bound to the Gemini edition's fixed extras.
#include "core/render/renderer_contract.h"

namespace quillet::gemini {

/// @brief Assistant label "Gemini", the HTML glyph style and font stack, the PDF glyph colour.
RendererExtras gemini_renderer_extras();
/// @brief The renderers of the edition's profile; an empty member is a format this build cannot
/// write. A new renderer (PDF) plugs in here as one member.
RendererSet gemini_renderers();

}  // namespace quillet::gemini
