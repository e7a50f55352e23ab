#pragma once
// Texts with the edition's built-in wording as the fallback when the table has no entry.
#include <string>

namespace quillet::gemini {

/// @brief The current UI language, "ja" when it cannot be read.
std::string current_lang_or_ja();
/// @brief The table's text for `key` in `lang`, else the built-in text of that language
/// (English for "en", Japanese otherwise); the built-in Japanese text when the lookup fails.
std::string builtin_text(const std::string& key, const std::string& lang, const char* ja, const char* en);

}  // namespace quillet::gemini
