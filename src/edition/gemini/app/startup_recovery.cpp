#include "edition/gemini/app/startup_recovery.h"

#include <exception>

#include "core/log/logger.h"
#include "core/save/titles.h"
#include "edition/gemini/app/renderers.h"

namespace quillet::gemini {

RecoveryCallbacks run_gemini_startup_recovery(const std::filesystem::path& default_save_dir,
                                              const RendererSet& renderers, TitleSanitizer sanitize_title,
                                              WarningLogFn warning) {
  try {
    RecoveryLogFn log_fn = make_recovery_log_fn(warning);
    RecoverySaveFn save_fn = make_recovery_save_fn(renderers, std::move(sanitize_title), default_save_dir, log_fn);
    run_startup_recovery(RECOVERY_PLATFORM, nullptr, save_fn, log_fn);
    return RecoveryCallbacks{std::move(save_fn), std::move(log_fn)};
  } catch (const std::exception& e) {
    make_recovery_log_fn(warning)("startup recovery skipped", {{"error", e.what()}});
  } catch (...) {
    make_recovery_log_fn(warning)("startup recovery skipped", {{"error", "unknown error"}});
  }
  return {};
}

RecoveryCallbacks run_gemini_startup_recovery(const std::filesystem::path& default_save_dir) {
  const WarningLogFn warning = [](std::string_view message, const LogContext& context) {
    log_warning(message, context);
  };
  RendererSet renderers;
  try {
    renderers = gemini_renderers();
  } catch (const std::exception& e) {
    warning("startup recovery skipped", {{"error", e.what()}});
    return {};
  }
  return run_gemini_startup_recovery(
      default_save_dir, renderers,
      [](std::string_view title, std::string_view default_title) { return sanitize_title(title, default_title); },
      warning);
}

}  // namespace quillet::gemini
