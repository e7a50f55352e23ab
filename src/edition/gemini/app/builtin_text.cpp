/*
 * Looks up interface texts and falls back to wording the caller supplies, so a failed language or
 * table lookup still gives a text.
 */
#include "edition/gemini/app/builtin_text.h"

#include "core/i18n/i18n.h"

namespace quillet::gemini {

std::string current_lang_or_ja() {
  try {
    return get_lang();
  } catch (...) {
    return "ja";
  }
}

std::string builtin_text(const std::string& key, const std::string& lang, const char* ja, const char* en) {
  const std::string fallback = lang == "en" ? en : ja;
  try {
    return t(key, fallback, lang);
  } catch (...) {
    return ja;
  }
}

}  // namespace quillet::gemini
