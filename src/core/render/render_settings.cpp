/*
 * Looks up rendering settings and derives display texts from them. The lookups share one order:
 * environment variable, then the given settings, then the caller's fallback. The other functions
 * build on these lookups or choose translated labels.
 */
#include "core/render/render_settings.h"

#include "common/env.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"

namespace quillet {

bool render_switch(const std::string& key, bool fallback, const Json& settings) {
  // A variable that is set decides alone: a value that is not truthy switches the option off even
  // when the settings or the fallback say on.
  if (auto env = get_env(key)) return text_truthy(*env);
  return read_bool_setting(settings, key).value_or(fallback);
}

std::string render_text_setting(const std::string& key, const std::string& fallback, const Json& settings) {
  if (auto env = get_env(key)) return trim(*env);
  if (auto text = read_text_setting(settings, key)) return trim(*text);
  return fallback;
}

DisplaySwitches read_display_switches(const Json& settings) {
  DisplaySwitches switches;
  switches.timestamp = render_switch("BODY_INCLUDE_TIMESTAMP", true, settings);
  switches.url = render_switch("BODY_INCLUDE_URL", true, settings);
  switches.tags = render_switch("BODY_INCLUDE_TAGS", false, settings);
  return switches;
}

std::string address_display(const std::string& url, bool is_temporary_chat) {
  // Tested first, so a temporary chat without an address shows nothing rather than the notice.
  if (url.empty()) return "";
  return is_temporary_chat ? t("meta.url.temporary_chat") : url;
}

std::string message_role_label(const Message& message, const RendererExtras& extras) {
  // A name carried by the message itself beats both the translated role and the edition's
  // assistant label.
  if (!message.display_role.empty()) return message.display_role;
  if (message.role == "user") return t("role.user");
  if (message.role == "assistant") return extras.assistant_label.empty() ? t("role.assistant") : extras.assistant_label;
  if (message.role == "system") return t("role.system");
  if (message.role == "tool") return t("role.tool");
  if (message.role == "participant") return t("role.participant");
  return "Message";
}

std::string image_embed_mode(const Json& settings) {
  std::string mode = ascii_lower(render_text_setting("IMAGE_EMBED_MODE", "", settings));
  if (mode == "full" || mode == "downscale" || mode == "link" || mode == "mark") return mode;
  // Unknown or missing modes end here, so callers only ever see one of the four names.
  return "downscale";
}

std::string image_embed_mode() {
  // With the variable set, the stored settings could not change the result, so they are not
  // loaded.
  if (get_env("IMAGE_EMBED_MODE")) return image_embed_mode(Json::object());
  return image_embed_mode(load_settings());
}

}  // namespace quillet
