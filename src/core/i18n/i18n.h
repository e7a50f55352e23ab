#pragma once
// Text lookup by key in the effective language ("ja" or "en").
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/json.h"

namespace quillet {

using TranslationTable = std::map<std::string, std::map<std::string, std::string>>;  // lang -> key -> text

/// @brief Merges language -> (key -> text) into the table, replacing existing entries.
void register_translations(const TranslationTable& table);
/// @brief The text of `key` in `lang` (or the effective language); else `default_text`; else the key.
std::string t(const std::string& key, const std::optional<std::string>& default_text = std::nullopt,
              const std::optional<std::string>& lang = std::nullopt);
/// @brief Replaces each "{name}" by the text of values[name]; unknown placeholders stay.
std::string fill_placeholders(std::string text, const Json& values);
/// @brief "ja" or "en", decided afresh; listeners hear of a change.
std::string get_lang();
void set_lang_override(const std::optional<std::string>& code);

using LangListener = std::function<void(const std::string&)>;
/// @brief Registers a listener; the returned id removes it.
int add_lang_listener(LangListener listener);
void remove_lang_listener(int id);

}  // namespace quillet
