#pragma once
// Where the windows of ui/ join start-up beyond the edition's dialog table (`dialogs.cpp`): widget
// polling inside open dialogs, the start-up recovery window and the settings that recolour or
// re-pin open windows.
#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

/// @brief Fills the widget polling member of `hooks` when empty and installs the recovery window,
/// the "nothing found" notice and the theme and topmost change hooks.
void install_dialog_hooks(StartupHooks& hooks);

}  // namespace quillet::gemini
