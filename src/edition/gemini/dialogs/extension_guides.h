#pragma once
// The two guides about the companion extension: the first-time setup guide and the notice shown
// when the extension stops answering.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/startup/extension_detection.h"

namespace quillet::gemini {

/// @brief What the setup guide looks at; the defaults are the program's own lookups.
struct SetupGuideInputs {
  std::optional<std::filesystem::path> default_extension_dir;
  std::function<bool()> profile_check;
};

/// @brief The setup guide's title and body in `lang` ("en", else Japanese); `extension_parent` is
/// the folder that holds the extension folder (only the English body names it).
std::pair<std::string, std::string> setup_guide_texts(const std::string& lang, const std::string& extension_parent);
/// @brief The bridge-disabled notice's title and body in `lang`.
std::pair<std::string, std::string> bridge_disabled_texts(const std::string& lang);

/// @brief Shows the setup guide unless QUILLET_SKIP_EXTENSION_SETUP_PROMPT is on, there is no
/// local extension folder, the profile has the extension, or `runtime_ready()` (with a refresh)
/// says the extension answers. Before showing, writes the setup marker file into the Chrome
/// user-data folder. Never throws.
void show_extension_setup_guide_if_needed(const ExtensionContext& ctx, const std::function<bool()>& runtime_ready);
void show_extension_setup_guide_if_needed(const ExtensionContext& ctx, const std::function<bool()>& runtime_ready,
                                          const SetupGuideInputs& inputs);

/// @brief The marker that records when the setup guide was shown.
std::filesystem::path setup_marker_path(const ExtensionContext& ctx);

/// @brief The information box saying that the extension gave no fresh information. Never throws.
void show_bridge_extension_disabled_dialog();

}  // namespace quillet::gemini
