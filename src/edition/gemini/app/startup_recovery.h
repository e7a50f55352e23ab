#pragma once
// The edition's start-up recovery: the recovery save and log operations made over this edition's
// renderers, and the offer of the crash buffers left behind by earlier runs.
#include <filesystem>

#include "core/render/renderer_contract.h"
#include "core/save/recovery.h"
#include "core/save/save_services.h"

namespace quillet::gemini {

/// @brief The crash-buffer edition of this edition.
inline constexpr const char* RECOVERY_PLATFORM = "Gemini";

/// @brief The file side of a recovery save: the edition's profile with `renderers`, the save folder of a
/// live save over `default_save_dir`, so a recovered conversation goes where a live save of it would.
SaveDestination recovery_save_context(const std::filesystem::path& default_save_dir, const RendererSet& renderers);

/// @brief Makes the recovery operations (`renderers.pdf` empty when PDF support is missing), runs
/// start-up recovery and answers the operations for the settings window's on-demand check; both
/// empty when anything failed (logged as "startup recovery skipped" through `warning`). Never throws.
RecoveryCallbacks run_gemini_startup_recovery(const std::filesystem::path& default_save_dir,
                                              const RendererSet& renderers, TitleSanitizer sanitize_title,
                                              const WarningLogFn& warning);
/// @brief As above with the edition's renderers, `sanitize_title` and `log_warning`.
RecoveryCallbacks run_gemini_startup_recovery(const std::filesystem::path& default_save_dir);

}  // namespace quillet::gemini
