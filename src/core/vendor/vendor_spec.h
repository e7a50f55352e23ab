#pragma once
// The one record through which an edition's values and operations reach the shared core.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"
#include "core/render/renderer_contract.h"
#include "core/startup/extension_detection.h"
#include "platform/message_box.h"

namespace quillet {

using MessageBatches = std::vector<std::vector<Message>>;

/// @brief Answer of the title confirmation dialog: OK or not, and the confirmed title.
struct TitlePromptResult {
  bool ok = false;
  std::optional<std::string> title;
};

/// @brief Answer of the scroll-snap capture dialog: the collected batches, and whether to save.
struct ScrollSnapResult {
  MessageBatches batches;
  bool ok = false;
};

struct VendorSpec {
  // Identity.
  std::string vendor_name;
  std::string package_name;
  std::string default_title;
  std::string fallback_url;
  std::string conv_id_regex;        // RE2 pattern; the first group of the first match is the conversation id
  std::string crash_buffer_subdir;  // relative to the local application-data folder
  std::string crash_buffer_name;
  std::set<std::string> generic_title_set;
  Json capabilities = Json::object();

  // Time limits (seconds) and behaviour flags.
  double bridge_runtime_max_age_seconds = 8.5;
  double bridge_action_max_age_seconds = 2.5;
  double realtime_bridge_request_timeout_seconds = 7.0;
  double extension_snapshot_timeout_seconds = 25.0;
  bool enable_bridge_state_max_age_filter = false;
  bool enable_snapshot_debug_logging = false;
  bool enable_synth_index_reset = false;

  // Dialogs.
  std::function<bool()> show_settings_panel;  // true when the user applied
  std::function<void()> show_pdf_dependency_warning;
  /// count function -> Save (true), Cancel (false) or window closed (absent)
  std::function<std::optional<bool>(std::function<int()> count)> show_realtime_dialog;
  /// request (ask the extension for visible messages), collect (newest batch since the last call)
  std::function<ScrollSnapResult(std::function<void()> request,
                                 std::function<std::optional<std::vector<Message>>()> collect)>
      show_scroll_snap_dialog;
  std::function<void()> show_save_complete_notice;
  std::function<void()> show_bridge_extension_disabled_dialog;
  platform::MessageBoxOperation show_tk_messagebox;
  /// preview title, message count, captured images, total images
  std::function<TitlePromptResult(const std::string& preview_title, std::optional<int> message_count,
                                  std::optional<int> captured_images, std::optional<int> total_images)>
      confirm_title_prompt;
  std::function<std::optional<std::string>()> get_last_selected_tags_formatted;

  // Renderers.
  TextRenderer render_markdown;
  TextRenderer render_html;
  TextRenderer render_text;
  PdfRenderer render_pdf;
  bool have_pdf = false;

  // Small save routines.
  std::function<Json()> settings_store_load;
  std::function<std::pair<bool, bool>()> ensure_driver_alive;  // (alive, recreated)
  std::function<bool(bool external_extension_mode)> human_check_present_impl;
  std::function<std::vector<Message>(const MessageBatches&)> merge_scroll_snap_batches;
  std::function<std::filesystem::path(const std::filesystem::path& default_save_dir)> current_save_dir_impl;
  std::function<std::optional<std::filesystem::path>()> default_local_extension_dir;

  // Operations of the application context, carried for the core.
  std::function<bool()> profile_has_installed_bridge_extension;
  std::function<void(const std::string& url)> persist_last_url;
  std::function<void()> clear_last_url;
  std::function<void(const std::string& url)> sync_last_url_from_page;
  std::function<bool(const std::string& url)> is_restorable_chat_url;
  std::function<bool(const std::string& url)> is_temporary_chat_url;
  std::function<std::optional<std::string>(const std::string& title)> detect_project_from_title;
  std::function<ExtensionModeDecision()> resolve_external_extension_mode;
  std::function<bool(bool refresh, std::optional<double> max_age)> bridge_extension_runtime_ready;
};

}  // namespace quillet
