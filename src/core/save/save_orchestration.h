#pragma once
// One widget action turned into files: acquire the snapshot, settle title, tags and base name,
// render every chosen format, record the save in the import ledger.
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/main_loop/save_contexts.h"
#include "core/main_loop/widget_dispatch.h"
#include "core/render/renderer_contract.h"
#include "core/save/bridge_context.h"
#include "core/save/save_worker.h"
#include "core/save/titles.h"
#include "core/vendor/vendor_spec.h"

namespace quillet {

/// @brief What the import ledger keeps of one saved conversation.
struct SavedConversationRecord {
  std::filesystem::path save_dir;
  std::string vendor_name;
  std::string conversation_id;
  std::string basename;
  std::vector<std::filesystem::path> paths;
};

/// @brief The immutable dependencies of a save (built once by the main loop).
struct SaveContext {
  std::any runtime;  // the edition's runtime record
  std::string fallback_url;
  std::filesystem::path user_data_dir;
  std::filesystem::path profile_dir;
  std::function<bool(const std::string& url)> is_temporary_chat_url;
  std::function<std::optional<std::string>(const std::string& title)> detect_project_from_title;
  std::filesystem::path default_save_directory;
  std::function<bool()> show_settings_panel;
  std::function<void()> show_pdf_dependency_warning;
  std::function<TitlePromptResult(const std::string& preview_title, std::optional<int> message_count,
                                  std::optional<int> captured_images, std::optional<int> total_images)>
      confirm_title_prompt;
  RendererSet renderers;
  bool have_pdf = false;
  std::function<bool(bool external_extension_mode)> human_check_present;
  std::function<std::pair<bool, bool>()> ensure_driver;
  std::function<std::filesystem::path()> current_save_dir;
  std::function<void(const std::filesystem::path&)> ensure_dir;

  // Operations filled by later work; their defaults show nothing and record nothing.
  MessageBoxOperation show_tk_messagebox;  // default: the native top-most box
  SpinnerOperations spinner;
  SpinnerTiming spinner_timing;
  std::function<void(const SavedConversationRecord&)> record_saved_conversation;
  std::function<std::optional<std::string>()> get_last_selected_tags_formatted;
  std::function<void(std::vector<Message>&)> apply_image_embed_policy;  // default: the settings' policy
  std::function<Json()> load_settings;                                  // default: the settings store
  std::string vendor_name;
  std::string default_title;
};

/// @brief The save context from the edition's record; `default_save_directory` is where saves go
/// unless the settings name another folder.
SaveContext make_save_context(const VendorSpec& vendor, const std::filesystem::path& default_save_directory);

/// @brief A message box operation that shows native top-most boxes (`platform/message_box.h`).
MessageBoxOperation native_message_box_operation();

/// @brief The first group of the first match of `conv_id_regex` in `url`; absent for an empty URL,
/// no match or an unusable pattern.
std::optional<std::string> extract_conv_id_from_url(const std::string& url, const std::string& conv_id_regex);

/// @brief The title step's answer.
struct TitleStepResult {
  std::string title;
  bool title_confirm_used_full = false;
  TagSettings pending;
};

/// @brief Absent when the user cancelled the confirmation dialog.
std::optional<TitleStepResult> resolve_title_with_confirm(const BridgeSaveSession& session, const SaveContext& save,
                                                          const std::string& raw_title, const std::string& title,
                                                          const VendorSpec& vendor, bool force_no_confirm = false);

/// @brief The no-messages information box.
void show_no_messages_notice(const SaveContext& save);

/// @brief True when the save went through the render step and every chosen file was written.
bool save_once_impl(const BridgeContext& bridge, const SaveContext& save, const VendorSpec& vendor,
                    SaveMode forced_mode, const std::optional<Json>& pushed_snapshot = std::nullopt,
                    CrashBufferFactory crash_buffer_factory = {});

/// @brief What the run hands to the save pipeline once, before the main loop starts: the run's save
/// contexts (their `save_once` is ignored here) plus the import ledger's record operation.
struct SavePipelineWiring : SaveContexts {
  /// The import ledger's record operation; empty until the ledger exists.
  std::function<void(const SavedConversationRecord&)> record_saved_conversation;
  /// The spinner window of the slow steps; empty: the timing holds without a window.
  SpinnerOperations spinner;
};

/// @brief The `save_once` of the run: both contexts built from the wiring, which it keeps alive.
std::function<bool(SaveMode, const std::optional<Json>&)> make_save_once_for_run(const SavePipelineWiring& wiring);

/// @brief The `save_once` operation of the widget dispatcher bound to these contexts.
std::function<bool(SaveMode, const std::optional<Json>&)> make_save_once(BridgeContext bridge, SaveContext save,
                                                                         VendorSpec vendor);

}  // namespace quillet
