// Placeholder until the localisation tables land.
#include "core/i18n/i18n.h"

#include "common/text.h"

namespace quillet {

void register_translations(const TranslationTable&) {}
std::string t(const std::string& key, const std::optional<std::string>& default_text, const std::optional<std::string>&) {
  return default_text ? *default_text : key;
}
std::string fill_placeholders(std::string text, const Json& values) {
  if (!values.is_object()) return text;
  for (auto it = values.begin(); it != values.end(); ++it) {
    const std::string v = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
    text = replace_all(text, "{" + it.key() + "}", v);
  }
  return text;
}
std::string get_lang() { return "ja"; }
void set_lang_override(const std::optional<std::string>&) {}
int add_lang_listener(LangListener) { return 0; }
void remove_lang_listener(int) {}

}  // namespace quillet
