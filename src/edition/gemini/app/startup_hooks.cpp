/*
 * Builds the process-wide hook set on first use: the static's initializer runs the three
 * installers once, and later calls return the same mutable object.
 */
#include "edition/gemini/app/startup_hooks.h"

#include "edition/gemini/app/dialog_hooks.h"
#include "edition/gemini/app/import_wiring.h"
#include "edition/gemini/app/update_wiring.h"

namespace quillet::gemini {

StartupHooks& startup_hooks() {
  static StartupHooks hooks = [] {
    StartupHooks defaults;
    install_dialog_hooks(defaults);
    install_import_hooks(defaults);
    install_update_hooks(defaults);
    return defaults;
  }();
  return hooks;
}

}  // namespace quillet::gemini
