#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

StartupHooks& startup_hooks() {
  static StartupHooks hooks;
  return hooks;
}

}  // namespace quillet::gemini
