#include "edition/gemini/edition.h"

#include "core/registry/tool_registry.h"

namespace quillet::gemini {

void register_edition() {
  register_tool(Json{{"tool_id", "Gemini_Quillet"},
                     {"app_url", "https://gemini.google.com/app"},
                     {"default_title", "Gemini_Conversation"},
                     {"default_port", 32112},
                     {"package_name", "gemini_quillet"}});
}

}  // namespace quillet::gemini
