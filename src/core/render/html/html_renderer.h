#pragma once
// The HTML document of a conversation: one self-contained page (styles inline, pictures embedded
// where the image policy provided them, no script) in the "modern" or the "simple" layout.
#include <optional>
#include <string>
#include <vector>

#include "core/model/message.h"
#include "core/render/renderer_contract.h"

namespace quillet {

/// @brief The page of a conversation. Reads HTML_STYLE, HTML_FONT_FAMILY and the header switches
/// afresh. Assistant and other texts are Markdown; user texts are shown literally.
std::string render_html(const std::string& title, const std::string& url, const std::string& ts,
                        const std::vector<Message>& messages, const std::optional<std::string>& tags,
                        bool is_temporary_chat, const RendererExtras& extras = {},
                        const Json& settings = Json::object());

/// @brief `render_html` bound to an edition's extras.
TextRenderer make_html_renderer(RendererExtras extras);

}  // namespace quillet
