#pragma once
// The Gemini edition's profile: its values, URL rules, dialogs and renderers.
#include <functional>
#include <optional>
#include <string>

#include "core/edition_profile/edition_profile.h"

namespace quillet::gemini {

/// @brief What start-up's context lends the profile: the last-URL operations, the Chrome profile
/// check and the extension setup guide. An empty member is skipped.
struct ProfileContextOps {
  std::function<void(const std::string& url)> persist_last_url;
  std::function<void(const std::string& url)> sync_last_url_from_page;
  std::function<bool()> profile_has_installed_bridge_extension;
  std::function<void()> show_extension_setup_guide_if_needed;
};

/// @brief The profile with the Gemini values, the edition's dialogs (`dialogs.h`), its renderers
/// (`renderers.h`) and the given operations of the run.
EditionProfile build_gemini_profile(const ProfileContextOps& ops = {});

/// @brief Always absent; logs that project detection is skipped (the notebook name comes from the page).
std::optional<std::string> detect_project_from_title(const std::string& title);

}  // namespace quillet::gemini
