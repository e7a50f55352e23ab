#pragma once
// Where the windows of ui/ join the program: the dialog operations of the edition's record, the
// save-pending wait, the spinner, widget polling, the start-up recovery window and the settings
// that recolour or re-pin open windows. The one place to re-point when those operations move.
#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

/// @brief Fills the dialog members of `hooks` that are still empty and installs the recovery
/// window, the "nothing found" notice and the theme and topmost change hooks.
void install_dialog_hooks(StartupHooks& hooks);

}  // namespace quillet::gemini
