#pragma once
// The Gemini edition's VendorSpec and its small save routines.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/vendor/vendor_spec.h"

namespace quillet::gemini {

/// @brief The operations that start-up and the entry hand over to the record.
struct GeminiVendorOps {
  platform::MessageBoxOperation show_tk_messagebox;
  std::function<bool()> profile_has_installed_bridge_extension;
  std::function<void(const std::string&)> persist_last_url;
  std::function<void()> clear_last_url;
  std::function<void(const std::string&)> sync_last_url_from_page;
  std::function<bool(const std::string&)> is_restorable_chat_url;
  std::function<bool(const std::string&)> is_temporary_chat_url;
  std::function<std::optional<std::string>(const std::string&)> detect_project_from_title;
  std::function<ExtensionModeDecision()> resolve_external_extension_mode;
  std::function<bool(bool, std::optional<double>)> bridge_extension_runtime_ready;
  // Filled by the rounds that bring the dialogs and renderers; empty until then.
  std::function<bool()> show_settings_panel;
  std::function<void()> show_pdf_dependency_warning;
  std::function<std::optional<bool>(std::function<int()>)> show_realtime_dialog;
  std::function<ScrollSnapResult(std::function<void()>, std::function<std::optional<std::vector<Message>>()>)>
      show_scroll_snap_dialog;
  std::function<void()> show_save_complete_notice;
  std::function<TitlePromptResult(const std::string&, std::optional<int>, std::optional<int>, std::optional<int>)>
      confirm_title_prompt;
  std::function<std::optional<std::string>()> get_last_selected_tags_formatted;
  RendererSet renderers;
};

/// @brief The record with the Gemini values and the given operations.
VendorSpec build_gemini_vendor_spec(const GeminiVendorOps& ops);

/// @brief Always absent; logs that project detection is skipped (the notebook name comes from the page).
std::optional<std::string> detect_project_from_title(const std::string& title);
/// @brief This edition never drives a browser: always false.
bool human_check_present(bool external_extension_mode);
/// @brief Always (alive, not recreated).
std::pair<bool, bool> ensure_driver_alive();
/// @brief The save folder for `default_save_dir` under the current settings.
std::filesystem::path current_save_dir(const std::filesystem::path& default_save_dir);

}  // namespace quillet::gemini
