#pragma once
// The edition's import wiring: the import routes on the receiver, the main-thread queue the main loop
// pumps, and the import ledger behind normal saves.
#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

/// @brief Fills `mount_import_routes` when it is empty.
void install_import_hooks(StartupHooks& hooks);

}  // namespace quillet::gemini
