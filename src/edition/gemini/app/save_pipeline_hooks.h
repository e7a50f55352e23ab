#pragma once
// The save pipeline's places in start-up and the main loop: the run's save orchestration and the
// wait that follows a `widget_save_pending`.
#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

/// @brief Fills `make_save_once` and `show_save_pending_dialog` when they are empty.
void install_save_pipeline_hooks(StartupHooks& hooks);

}  // namespace quillet::gemini
