#pragma once
// Text lookup by key in the effective language ("ja" or "en").
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quillet {

using TranslationTable = std::map<std::string, std::map<std::string, std::string>>;  // lang -> key -> text

/// @brief Merges language -> (key -> text) into the table, replacing existing entries.
void register_translations(const TranslationTable& table);
/// @brief Whether no language has any text yet (nothing registered).
bool translations_empty();
/// @brief A copy of the whole registered table.
TranslationTable registered_translations();

/// @brief The text of `key` in `lang` (or the effective language); else `default_text`; else the key.
/// A language without a table (or with an empty one) reads the Japanese table; there is no
/// per-key fall-back to the other language.
std::string t(const std::string& key, const std::optional<std::string>& default_text = std::nullopt,
              const std::optional<std::string>& lang = std::nullopt);
/// @brief Replaces each "{name}" by the text of values[name] in one pass; unknown placeholders stay.
std::string fill_placeholders(std::string text, const Json& values);

/// @brief The leading language part of a locale code, lower-cased: "en-US", "ja_JP.UTF-8" -> "en", "ja".
std::string language_part(std::string_view code);
/// @brief "ja" or "en", decided afresh: override, then the persisted language, then the LANGUAGE
/// environment variable. Listeners hear of a change.
std::string get_lang();
/// @brief The language the user chose and stored (any code, or absent), asked at every decision.
/// The settings store installs it at start-up; without one nothing is persisted.
using PersistedLanguageProvider = std::function<std::optional<std::string>()>;
void set_persisted_language_provider(PersistedLanguageProvider provider);
/// @brief Sets the override from a code ("EN-gb" -> "en"); absent or any other language clears it.
/// The effective language is computed at once, so listeners hear of a change immediately.
void set_lang_override(const std::optional<std::string>& code);

/// @brief While alive, the effective language of this thread is `lang`: `t` and `get_lang` answer it
/// without deciding afresh (no call to the persisted-language provider, which reads the settings
/// file). A renderer holds one for the page it writes, so the page is in one language and its many
/// texts cost no file reads. Scopes nest; other threads are not affected.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(std::string lang);
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::optional<std::string> previous_;
};

using LangListener = std::function<void(const std::string&)>;
/// @brief Registers a listener, called with the new language in registration order. Returns its id
/// (0 for an empty function, which is not registered; the existing id when the same plain function
/// is added again).
int add_lang_listener(LangListener listener);
void remove_lang_listener(int id);

}  // namespace quillet
