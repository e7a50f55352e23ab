#pragma once
// Settings the renderers read at every render: the environment variable of the key first, then the
// save's settings snapshot, then a built-in default. Also the pieces of the document header that every
// renderer shares.
#include <optional>
#include <string>

#include "common/json.h"
#include "core/model/message.h"
#include "core/render/renderer_contract.h"

namespace quillet {

/// @brief A boolean switch: environment ("on", "1", "true", "yes"), else the settings value read as a
/// boolean (`read_bool_setting`), else `fallback`.
bool render_switch(const std::string& key, bool fallback, const Json& settings);
/// @brief A text setting, trimmed: environment, else the settings value read as text, else `fallback`.
std::string render_text_setting(const std::string& key, const std::string& fallback, const Json& settings);

/// @brief Which metadata lines the document header shows.
struct DisplaySwitches {
  bool timestamp = true;
  bool url = true;
  bool tags = false;
};
/// @brief BODY_INCLUDE_TIMESTAMP, BODY_INCLUDE_URL and BODY_INCLUDE_TAGS.
DisplaySwitches read_display_switches(const Json& settings);

/// @brief The address shown in the header: "" for no address, the temporary-chat text for a
/// temporary conversation, else the address.
std::string address_display(const std::string& url, bool is_temporary_chat);

/// @brief The heading label of a message in the Markdown and text documents.
std::string message_role_label(const Message& message, const RendererExtras& extras);

/// @brief The configured image policy: "full", "downscale", "link" or "mark" ("downscale" otherwise).
std::string image_embed_mode();
std::string image_embed_mode(const Json& settings);

}  // namespace quillet
