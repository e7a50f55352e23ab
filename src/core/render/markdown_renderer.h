#pragma once
// The Markdown document of a conversation.
#include <optional>
#include <string>
#include <vector>

#include "core/model/message.h"
#include "core/render/renderer_contract.h"

namespace quillet {

/// @brief Title heading, metadata quote lines, then each message under a numbered heading with code
/// blocks as their bare body, pictures as links (or marks), charts and products as text.
std::string render_markdown(const std::string& title, const std::string& url, const std::string& ts,
                            const std::vector<Message>& messages, const std::optional<std::string>& tags,
                            bool is_temporary_chat, const RendererExtras& extras = {},
                            const Json& settings = Json::object());

/// @brief `render_markdown` bound to an edition's extras.
TextRenderer make_markdown_renderer(RendererExtras extras);

/// @brief Lines joined by LF, trailing white space removed, one final LF.
std::string finish_document(const std::vector<std::string>& lines);
/// @brief CR LF and lone CR as LF.
std::string unify_line_ends(std::string_view text);

}  // namespace quillet
