#pragma once
// The Gemini edition's windows: where every dialog of ui/ joins the edition's profile.
#include "core/edition_profile/dialogs.h"

namespace quillet::gemini {

/// @brief The dialogs this build has. A dialog of ui/ plugs in as one line of `gemini_dialogs()`;
/// a member left empty shows nothing (the message box falls back to the native box, the
/// save-pending wait keeps its timing without a window).
Dialogs gemini_dialogs();

}  // namespace quillet::gemini
