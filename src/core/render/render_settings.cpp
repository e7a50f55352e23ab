#include "core/render/render_settings.h"

#include "common/env.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

std::optional<bool> json_switch(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return text_truthy(value.get<std::string>());
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    if (n == 0 || n == 1) return n == 1;
  }
  return std::nullopt;
}

const Json* settings_value(const Json& settings, const std::string& key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

}  // namespace

bool render_switch(const std::string& key, bool fallback, const Json& settings) {
  if (auto env = get_env(key)) return text_truthy(*env);
  if (const Json* value = settings_value(settings, key))
    if (auto flag = json_switch(*value)) return *flag;
  return fallback;
}

bool render_switch(const std::string& key, bool fallback) {
  if (auto env = get_env(key)) return text_truthy(*env);
  return render_switch(key, fallback, load_settings());
}

std::string render_text_setting(const std::string& key, const std::string& fallback, const Json& settings) {
  if (auto env = get_env(key)) return trim(*env);
  if (const Json* value = settings_value(settings, key))
    if (value->is_string()) return trim(value->get<std::string>());
  return fallback;
}

std::string render_text_setting(const std::string& key, const std::string& fallback) {
  if (auto env = get_env(key)) return trim(*env);
  return render_text_setting(key, fallback, load_settings());
}

DisplaySwitches read_display_switches(const Json& settings) {
  DisplaySwitches switches;
  switches.timestamp = render_switch("BODY_INCLUDE_TIMESTAMP", true, settings);
  switches.url = render_switch("BODY_INCLUDE_URL", true, settings);
  switches.tags = render_switch("BODY_INCLUDE_TAGS", false, settings);
  return switches;
}

DisplaySwitches read_display_switches() { return read_display_switches(load_settings()); }

std::string address_display(const std::string& url, bool is_temporary_chat) {
  if (url.empty()) return "";
  return is_temporary_chat ? t("meta.url.temporary_chat") : url;
}

std::string message_role_label(const Message& message, const RendererExtras& extras) {
  if (!message.display_role.empty()) return message.display_role;
  if (message.role == "user") return t("role.user");
  if (message.role == "assistant") return extras.assistant_label.empty() ? t("role.assistant") : extras.assistant_label;
  if (message.role == "system") return t("role.system");
  if (message.role == "tool") return t("role.tool");
  if (message.role == "participant") return t("role.participant");
  return "Message";
}

std::string image_embed_mode(const Json& settings) {
  const std::string mode = ascii_lower(render_text_setting("IMAGE_EMBED_MODE", "", settings));
  if (mode == "full" || mode == "downscale" || mode == "link" || mode == "mark") return mode;
  return "downscale";
}

std::string image_embed_mode() {
  if (get_env("IMAGE_EMBED_MODE")) return image_embed_mode(Json::object());
  return image_embed_mode(load_settings());
}

}  // namespace quillet
