#pragma once
// The Gemini edition's values, injected into the shared core at start-up.
namespace quillet::gemini {

/// @brief Registers the edition's parameters and its translation overlay, and lets the text lookup
/// read the language stored in the settings. Idempotent.
void register_edition();

}  // namespace quillet::gemini
