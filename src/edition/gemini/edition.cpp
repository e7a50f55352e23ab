/*
 * Hands this edition's fixed values, its translations and its takeout reader to the shared core in
 * a single call.
 */
#include "edition/gemini/edition.h"

#include "common/receiver_port.h"
#include "core/i18n/i18n.h"
#include "core/registry/tool_registry.h"
#include "core/render/shopping_site.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/import/activity_export_reader.h"
#include "edition/gemini/translations_gemini.h"

namespace quillet::gemini {

void register_edition() {
  // The port comes from the shared receiver constant, so a change there reaches this registration
  // as well.
  register_tool(Json{{"tool_id", "Gemini_Quillet"},
                     {"app_url", "https://gemini.google.com/app"},
                     {"default_title", "Gemini_Conversation"},
                     {"default_port", DEFAULT_RECEIVER_PORT},
                     {"package_name", "gemini_quillet"}});
  register_translations(gemini_translations());
  set_shopping_site({"ibp=oshop", "https://www.google.com/search?tbm=shop&q=", "gstatic.com/shopping"});
  install_settings_language_provider();
  // Registers only the function that makes the reader; no archive is opened at this point.
  gemini_export::register_activity_export_reader();
}

}  // namespace quillet::gemini
