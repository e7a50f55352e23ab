#include "core/i18n/translations.h"

namespace quillet {

TranslationTable apply_translation_overlay(const TranslationTable& base, const TranslationOverlay& overlay) {
  TranslationTable table = base;
  for (const auto& [lang, entries] : overlay.entries) {
    auto& target = table[lang];
    for (const auto& [key, text] : entries) target[key] = text;
  }
  for (auto& [lang, entries] : table)
    for (const auto& key : overlay.deletions) entries.erase(key);
  return table;
}

void register_shared_translations_if_empty() {
  // Check and register are two steps; the callers run before any other thread registers texts.
  if (translations_empty()) register_translations(shared_translations());
}

}  // namespace quillet
