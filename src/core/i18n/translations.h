#pragma once
// The translation layers: the shared texts of the core and the way an edition reshapes them.
#include <string>
#include <vector>

#include "core/i18n/i18n.h"

namespace quillet {

/// @brief The texts of every feature of the shared core; both languages carry the same keys.
const TranslationTable& shared_translations();

/// @brief An edition's changes to the shared layer: entries that override or add, then keys to drop.
struct TranslationOverlay {
  TranslationTable entries;
  std::vector<std::string> deletions;  // the same in every language; absent keys are ignored
};

/// @brief A copy of `base` with the overlay's entries laid over it and its deletions removed.
TranslationTable apply_translation_overlay(const TranslationTable& base, const TranslationOverlay& overlay);

/// @brief Registers the shared layer only while nothing is registered, so an edition's wording
/// is never overwritten (for code that can run without an edition).
void register_shared_translations_if_empty();

}  // namespace quillet
