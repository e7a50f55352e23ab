#pragma once
// The Gemini edition's wording: its overlay on the shared translation layer.
#include "core/i18n/translations.h"

namespace quillet::gemini {

/// @brief The edition's overriding and added entries and the keys of features it does not have.
const TranslationOverlay& gemini_translation_overlay();
/// @brief The finished table of this edition: a copy of the shared layer with the overlay applied.
TranslationTable gemini_translations();

}  // namespace quillet::gemini
