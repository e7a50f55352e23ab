#include "core/save/save_contexts.h"

#include "core/log/logger.h"

namespace quillet {

SaveContexts build_save_contexts(SaveContexts contexts) {
  if (!contexts.save_once) {
    contexts.save_once = [](SaveMode mode, const std::optional<Json>& pushed) {
      log_warning("Save requested but the save pipeline is not available",
                  {{"mode", save_mode_name(mode)}, {"pushed_snapshot", pushed.has_value()}});
      return false;
    };
  }
  return contexts;
}

}  // namespace quillet
