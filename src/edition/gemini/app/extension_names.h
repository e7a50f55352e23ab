#pragma once
// The Gemini edition's names for its companion extension and where the unpacked copy lives.
#include <filesystem>
#include <optional>

#include "core/startup/extension_detection.h"

namespace quillet::gemini {

/// @brief gemini_extension, QUILLET_LOAD_LOCAL_GEMINI_EXTENSION and QUILLET_LOCAL_GEMINI_EXTENSION_DIR.
const ExtensionNames& extension_names();

/// @brief gemini_extension beside the program or in its parent folder, when it holds a manifest.
std::optional<std::filesystem::path> default_local_extension_dir();
/// @brief The local extension folder, only when enabled (QUILLET_LOAD_LOCAL_GEMINI_EXTENSION).
std::optional<std::filesystem::path> local_extension_dir();
/// @brief The profile check against the default local extension folder.
bool profile_has_installed_bridge_extension(const ExtensionContext& ctx);

}  // namespace quillet::gemini
