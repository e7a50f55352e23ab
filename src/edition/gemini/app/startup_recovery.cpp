/*
 * Runs crash recovery at start-up and hands back the save and log operations it used, so that a
 * later check can work with the same ones. The short overload collects the edition's renderers and
 * default callbacks and passes them to the full overload. That one builds a save destination,
 * makes a save operation from it and runs the recovery, turning a failure into a logged warning
 * and an empty result.
 */
#include "edition/gemini/app/startup_recovery.h"

#include <exception>

#include "core/log/logger.h"
#include "core/save/save_services.h"
#include "core/save/titles.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/app/renderers.h"

namespace quillet::gemini {

SaveDestination recovery_save_context(const std::filesystem::path& default_save_dir, const RendererSet& renderers) {
  EditionProfile edition = build_gemini_profile();
  edition.renderers = renderers;
  SaveServices services;
  services.edition = std::make_shared<const EditionProfile>(std::move(edition));
  services.default_save_dir = default_save_dir;
  return make_save_destination(services);
}

RecoveryCallbacks run_gemini_startup_recovery(const std::filesystem::path& default_save_dir,
                                              const RendererSet& renderers, TitleSanitizer sanitize_title,
                                              const WarningLogFn& warning) {
  try {
    RecoveryLogFn log_fn = make_recovery_log_fn(warning);
    RecoverySaveFn save_fn =
        make_recovery_save_fn(recovery_save_context(default_save_dir, renderers), std::move(sanitize_title), log_fn);
    run_startup_recovery(RECOVERY_PLATFORM, nullptr, save_fn, log_fn);
    // Moved out only now, because the recovery above still needed both operations.
    return RecoveryCallbacks{std::move(save_fn), std::move(log_fn)};
  } catch (const std::exception& e) {
    // The log function made in the try block is out of scope here, so another is made from the
    // same warning callback.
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
  // This happens before the full overload is entered, so its try block would not cover a throw
  // from here.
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
