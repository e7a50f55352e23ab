#include "edition/gemini/app/edition_profile.h"

#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "core/runtime/save_dir.h"
#include "core/runtime/scroll_snap_merge.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/extension_names.h"
#include "edition/gemini/dialogs/extension_guides.h"

namespace quillet::gemini {

std::optional<std::string> detect_project_from_title(const std::string&) {
  log_info("Project detection from title is skipped for Gemini");
  return std::nullopt;
}

bool human_check_present(bool) { return false; }

std::pair<bool, bool> ensure_driver_alive() { return {true, false}; }

EditionProfile build_gemini_profile(const GeminiProfileOps& ops) {
  const Json config = tool_config();
  EditionProfile spec;
  spec.edition_name = "gemini";
  spec.package_name = "gemini_quillet";
  spec.default_title = "Gemini_Conversation";
  spec.fallback_url = config.value("app_url", std::string());
  spec.conv_id_regex = R"(/app/([A-Za-z0-9_\-]+))";
  spec.crash_buffer_subdir = "Gemini_Quillet/buffer";
  spec.crash_buffer_name = "gemini";
  spec.capabilities = Json{{"realtime", true}, {"toggle_topmost", true}};
  spec.bridge_runtime_max_age_seconds = 8.5;
  spec.bridge_action_max_age_seconds = 2.5;
  spec.realtime_bridge_request_timeout_seconds = 7.0;
  spec.extension_snapshot_timeout_seconds = 25.0;
  spec.enable_bridge_state_max_age_filter = true;
  spec.enable_snapshot_debug_logging = true;
  spec.enable_synth_index_reset = true;

  spec.show_settings_panel = ops.show_settings_panel;
  spec.show_pdf_dependency_warning = ops.show_pdf_dependency_warning;
  spec.show_realtime_dialog = ops.show_realtime_dialog;
  spec.show_scroll_snap_dialog = ops.show_scroll_snap_dialog;
  spec.show_save_complete_notice = ops.show_save_complete_notice;
  spec.show_bridge_extension_disabled_dialog = [] { show_bridge_extension_disabled_dialog(); };
  spec.show_tk_messagebox = ops.show_tk_messagebox;
  spec.confirm_title_prompt = ops.confirm_title_prompt;
  spec.get_last_selected_tags_formatted = ops.get_last_selected_tags_formatted;

  spec.render_markdown = ops.renderers.markdown;
  spec.render_html = ops.renderers.html;
  spec.render_text = ops.renderers.text;
  spec.render_pdf = ops.renderers.pdf;
  spec.have_pdf = static_cast<bool>(ops.renderers.pdf);

  spec.settings_store_load = [] { return load_settings(); };
  spec.ensure_driver_alive = [] { return ensure_driver_alive(); };
  spec.human_check_present = [](bool mode) { return human_check_present(mode); };
  spec.merge_scroll_snap_batches = [](const MessageBatches& batches) { return merge_scroll_snap_batches(batches); };
  spec.current_save_dir = [](const std::filesystem::path& dir) { return quillet::current_save_dir(dir); };
  spec.default_local_extension_dir = [] { return default_local_extension_dir(); };

  spec.profile_has_installed_bridge_extension = ops.profile_has_installed_bridge_extension;
  spec.persist_last_url = ops.persist_last_url;
  spec.clear_last_url = ops.clear_last_url;
  spec.sync_last_url_from_page = ops.sync_last_url_from_page;
  spec.is_restorable_chat_url = ops.is_restorable_chat_url;
  spec.is_temporary_chat_url = ops.is_temporary_chat_url;
  spec.detect_project_from_title =
      ops.detect_project_from_title ? ops.detect_project_from_title
                                    : [](const std::string& title) { return detect_project_from_title(title); };
  spec.resolve_external_extension_mode = ops.resolve_external_extension_mode;
  spec.bridge_extension_runtime_ready = ops.bridge_extension_runtime_ready;
  return spec;
}

}  // namespace quillet::gemini
