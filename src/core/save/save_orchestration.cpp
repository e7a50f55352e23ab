#include "core/save/save_orchestration.h"

#include <re2/re2.h>

#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/render/image_policy.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/output_dispatch.h"
#include "core/save/snapshot_acquisition.h"
#include "core/settings/settings_store.h"
#include "platform/message_box.h"

namespace quillet {

namespace {

constexpr const char* kNoMessagesDefault =
    "メッセージが見つかりません。Geminiで会話スレッドを開いてから再試行してください。";

Json settings_of(const SaveContext& save) {
  try {
    return save.load_settings ? save.load_settings() : load_settings();
  } catch (...) {
    log_swallowed_exception("settings not readable for save");
    return Json::object();
  }
}

void show_box(const SaveContext& save, platform::MessageKind kind, const std::string& title, const std::string& body) {
  try {
    if (save.show_tk_messagebox)
      save.show_tk_messagebox(kind, title, body);
    else
      platform::show_win_message(title, body, kind);
  } catch (...) {
    log_swallowed_exception("message box failed");
  }
}

/// The context the worker uses: its window operations only record their first call.
BridgeContext recording_bridge_context(const BridgeContext& ctx, const std::shared_ptr<WindowCallRecorder>& rec) {
  BridgeContext copy = ctx;
  copy.show_tk_messagebox = [rec, original = ctx.show_tk_messagebox](platform::MessageKind kind, const std::string& title,
                                                                     const std::string& body)
      -> std::optional<platform::MessageAnswer> {
    rec->record([original, kind, title, body] {
      if (original) original(kind, title, body);
    });
    return std::nullopt;
  };
  copy.show_bridge_extension_disabled_dialog = [rec, original = ctx.show_bridge_extension_disabled_dialog] {
    rec->record([original] {
      if (original) original();
    });
  };
  copy.show_extension_setup_guide_if_needed = [rec, original = ctx.show_extension_setup_guide_if_needed] {
    rec->record([original] {
      if (original) original();
    });
  };
  return copy;
}

bool chosen_formats_include_pdf(const Json& settings) {
  for (const std::string& fmt : current_output_set(settings))
    if (fmt == "pdf") return true;
  return false;
}

std::string display_time_of(const SnapshotPayload& snapshot) {
  if (snapshot.timestamp)
    if (auto normalised = normalize_snapshot_timestamp(*snapshot.timestamp)) return *normalised;
  return local_display_time();
}

void show_write_failure(const SaveContext& save, const OutputError& error) {
  const std::string body = fill_placeholders(
      t("save.write_failed.body",
        "{format} ファイルを次のフォルダーに書き込めませんでした:\n{folder}\n\n理由: {reason}"),
      Json{{"format", ascii_upper(error.format())},
           {"folder", path_to_utf8(error.folder())},
           {"reason", error.reason()}});
  show_box(save, platform::MessageKind::error, t("save.write_failed.title", "保存できませんでした"), body);
}

}  // namespace


MessageBoxOperation native_message_box_operation() {
  return [](platform::MessageKind kind, const std::string& title,
            const std::string& body) -> std::optional<platform::MessageAnswer> {
    platform::show_win_message(title, body, kind);
    return platform::MessageAnswer::ok;
  };
}

std::optional<std::string> extract_conv_id_from_url(const std::string& url, const std::string& conv_id_regex) {
  if (url.empty() || conv_id_regex.empty()) return std::nullopt;
  RE2 pattern(conv_id_regex, RE2::Quiet);
  if (!pattern.ok() || pattern.NumberOfCapturingGroups() < 1) return std::nullopt;
  std::string id;
  if (!RE2::PartialMatch(url, pattern, &id) || id.empty()) return std::nullopt;
  return id;
}

SaveContext make_save_context(const VendorSpec& vendor, const std::filesystem::path& default_save_directory) {
  SaveContext save;
  save.fallback_url = vendor.fallback_url;
  save.is_temporary_chat_url = vendor.is_temporary_chat_url;
  save.detect_project_from_title = vendor.detect_project_from_title;
  save.default_save_directory = default_save_directory;
  save.show_settings_panel = vendor.show_settings_panel;
  save.show_pdf_dependency_warning = vendor.show_pdf_dependency_warning;
  save.confirm_title_prompt = vendor.confirm_title_prompt;
  save.renderers = RendererSet{vendor.render_markdown, vendor.render_text, vendor.render_html, vendor.render_pdf};
  save.have_pdf = vendor.have_pdf;
  save.human_check_present = vendor.human_check_present_impl;
  save.ensure_driver = vendor.ensure_driver_alive;
  save.current_save_dir = [impl = vendor.current_save_dir_impl, default_save_directory] {
    return impl ? impl(default_save_directory) : default_save_directory;
  };
  save.ensure_dir = [](const std::filesystem::path& dir) { ensure_dir(dir); };
  save.show_tk_messagebox = vendor.show_tk_messagebox ? MessageBoxOperation(vendor.show_tk_messagebox)
                                                      : native_message_box_operation();
  save.get_last_selected_tags_formatted = vendor.get_last_selected_tags_formatted;
  save.apply_image_embed_policy = [](std::vector<Message>& messages) { apply_image_embed_policy(messages); };
  save.load_settings = vendor.settings_store_load;
  save.vendor_name = vendor.vendor_name;
  save.default_title = vendor.default_title;
  return save;
}

std::optional<TitleStepResult> resolve_title_with_confirm(const BridgeSaveSession& session, const SaveContext& save,
                                                          const std::string& raw_title, const std::string& title,
                                                          const VendorSpec& vendor, bool force_no_confirm) {
  (void)vendor;
  const Json settings = settings_of(save);
  TitleStepResult result{title, false, {}};
  const bool confirm = !force_no_confirm && save.confirm_title_prompt &&
                       settings_or_env_truthy(settings, "TITLE_CONFIRM", false);
  if (!confirm) {
    result.pending = read_tag_settings(settings);
    return result;
  }
  std::optional<std::string> project_preview;
  std::optional<int> message_count, captured, total;
  const SnapshotPayload* snap = session.snapshot_payload ? &*session.snapshot_payload : nullptr;
  try {
    if (snap && snap->project) project_preview = snap->project;
    if (!project_preview && save.detect_project_from_title) project_preview = save.detect_project_from_title(raw_title);
  } catch (...) {
    log_swallowed_exception("project preview failed");
  }
  std::string preview = title;
  try {
    preview = build_basename(title, project_preview, settings);
  } catch (...) {
    log_swallowed_exception("base-name preview failed");
  }
  if (snap) {
    message_count = static_cast<int>(snap->messages.size());
    try {
      auto [c, tot] = count_snapshot_images(snap->messages);
      captured = static_cast<int>(c);
      total = static_cast<int>(tot);
    } catch (...) {
      log_swallowed_exception("image count failed");
    }
  }
  TitlePromptResult answer;
  try {
    answer = save.confirm_title_prompt(preview, message_count, captured, total);
  } catch (...) {
    log_swallowed_exception("title confirmation failed");
    answer = {};
  }
  if (!answer.ok) return std::nullopt;
  if (answer.title && !trim(*answer.title).empty()) {
    std::string edited = *answer.title;
    while (!edited.empty() && std::isspace(static_cast<unsigned char>(edited.back()))) edited.pop_back();
    result.title = trim_unicode(edited).empty() ? title : edited;
    result.title_confirm_used_full = true;
  }
  return result;
}

void show_no_messages_notice(const SaveContext& save) {
  show_box(save, platform::MessageKind::info, t("ok.title", "Quillet"), t("no_messages_found.body", kNoMessagesDefault));
}

namespace {

bool save_once_steps(const BridgeContext& bridge, const SaveContext& save, const VendorSpec& vendor,
                     SaveMode forced_mode, const std::optional<Json>& pushed_snapshot,
                     CrashBufferFactory crash_buffer_factory) {
  BridgeSaveSession session;
  if (!crash_buffer_factory) {
    crash_buffer_factory = [platform = vendor.crash_buffer_name, subdir = vendor.crash_buffer_subdir] {
      return std::make_shared<BufferManager>(build_crash_buffer_manager(platform, subdir));
    };
  }
  ConversationIdExtractor extract = [regex = vendor.conv_id_regex](const std::string& url) {
    return extract_conv_id_from_url(url, regex);
  };

  // 1. The snapshot.
  bool acquired = false;
  if (forced_mode == SaveMode::save) {
    auto recorder = std::make_shared<WindowCallRecorder>();
    const BridgeContext worker_ctx = recording_bridge_context(bridge, recorder);
    run_with_saving_dialog(
        save.spinner, t("save_pending.title", "保存準備中"),
        t("save_pending.body", "チャットを取得中です。しばらくお待ちください…"),
        [&] {
          acquired = acquire_save_prompt_loop_impl(session, worker_ctx, crash_buffer_factory, extract, forced_mode,
                                                   pushed_snapshot);
        },
        save.spinner_timing);
    if (!acquired && recorder->has_call()) recorder->replay();
  } else {
    acquired = acquire_save_prompt_loop_impl(session, bridge, crash_buffer_factory, extract, forced_mode);
  }
  if (!acquired || !session.snapshot_payload) return false;
  const SnapshotPayload& snapshot = *session.snapshot_payload;
  log_info("Using bridge snapshot for save", {{"message_count", snapshot.messages.size()}});

  // 2. Title, tags and base name.
  const std::string default_title = save.default_title.empty() ? vendor.default_title : save.default_title;
  const std::string url = snapshot.url;
  const std::string raw_title = trim(snapshot.title).empty() ? default_title : snapshot.title;
  const Json debug = snapshot.debug && snapshot.debug->is_object() ? *snapshot.debug : Json::object();
  bool is_temporary = snapshot.is_temporary_chat;
  if (auto it = debug.find("isTemporaryChat"); it != debug.end() && it->is_boolean() && it->get<bool>())
    is_temporary = true;
  if (!is_temporary && save.is_temporary_chat_url) {
    try {
      is_temporary = save.is_temporary_chat_url(url);
    } catch (...) {
      log_swallowed_exception("temporary-chat check failed");
    }
  }
  const std::string lower_url = ascii_lower(url);
  const bool is_group_chat = lower_url.find("/gg/") != std::string::npos;
  const bool is_code_chat = lower_url.find("/code/") != std::string::npos;

  std::string title = sanitize_title(raw_title, default_title);
  if (is_temporary && is_generic_chat_title(title, vendor.generic_title_set))
    if (auto from_messages = choose_title_from_messages(snapshot.messages, default_title)) title = *from_messages;

  auto step = resolve_title_with_confirm(session, save, raw_title, title, vendor);
  if (!step) return false;

  const Json settings = settings_of(save);
  std::vector<Message> messages = snapshot.messages;
  std::optional<std::string> last_selected_tags;
  if (save.get_last_selected_tags_formatted) {
    try {
      last_selected_tags = save.get_last_selected_tags_formatted();
    } catch (...) {
      log_swallowed_exception("last selected tags not readable");
    }
  }
  const std::optional<std::string> body_tags = resolve_body_tags(last_selected_tags, settings);
  if (messages.empty()) {
    show_no_messages_notice(save);
    return false;
  }
  const ConfirmCleanTitle confirm = compute_confirm_clean_title(step->title, body_tags, step->title_confirm_used_full,
                                                                settings);
  const std::string display_time = display_time_of(snapshot);
  const ProjectAndBasename named =
      resolve_project_and_basename(snapshot.project, step->title, step->title_confirm_used_full, settings);
  const NamingResult naming = apply_tags_to_basename(named.basename, step->title, step->pending,
                                                     step->title_confirm_used_full, body_tags, confirm);

  // 3. Render.
  auto pdf_recorder = std::make_shared<WindowCallRecorder>();
  OutputContext output;
  output.renderers = save.renderers;
  output.have_pdf = save.have_pdf;
  output.current_save_dir = save.current_save_dir;
  output.ensure_dir = save.ensure_dir;
  output.apply_image_embed_policy = save.apply_image_embed_policy;
  output.load_settings = [settings] { return settings; };
  output.vendor_name = save.vendor_name.empty() ? vendor.vendor_name : save.vendor_name;
  std::vector<std::filesystem::path> written;
  std::optional<OutputError> failure;
  std::string other_failure;
  auto render = [&] {
    try {
      written = render_save_outputs_impl(output, naming.document_title, url, display_time, messages, body_tags,
                                         naming.basename, is_temporary, named.project, is_group_chat, is_code_chat);
    } catch (const OutputError& e) {
      failure = e;
    } catch (const std::exception& e) {
      other_failure = e.what();
    } catch (...) {
      other_failure = "unknown error";
    }
  };
  if (chosen_formats_include_pdf(settings) && !save.have_pdf) {
    output.show_pdf_dependency_warning = save.show_pdf_dependency_warning;
    render();
  } else {
    output.show_pdf_dependency_warning = [pdf_recorder, original = save.show_pdf_dependency_warning] {
      pdf_recorder->record([original] {
        if (original) original();
      });
    };
    run_with_saving_dialog(save.spinner, t("saving.title", "保存中"),
                           t("saving.body", "ファイルを作成中です。しばらくお待ちください…"), render,
                           save.spinner_timing);
    pdf_recorder->replay();
  }
  if (failure) {
    log_error("Save output failed", {{"format", failure->format()},
                                     {"folder", path_to_utf8(failure->folder())},
                                     {"reason", utf8_truncate(failure->reason(), 600)},
                                     {"written_before", failure->written().size()}},
              false);
    show_write_failure(save, *failure);
    return false;
  }
  if (!other_failure.empty()) {
    log_error("Save rendering failed", {{"error", utf8_truncate(other_failure, 600)}}, false);
    std::filesystem::path folder;
    try {
      folder = save.current_save_dir ? save.current_save_dir() : save.default_save_directory;
    } catch (...) {
    }
    show_write_failure(save, OutputError("", folder, other_failure, {}));
    return false;
  }

  // 4. The import ledger.
  if (!written.empty() && !is_temporary) {
    try {
      if (auto conv_id = extract(url); conv_id && save.record_saved_conversation) {
        SavedConversationRecord record{save.current_save_dir ? save.current_save_dir() : save.default_save_directory,
                                       output.vendor_name, *conv_id, naming.basename, written};
        save.record_saved_conversation(record);
      }
    } catch (...) {
      log_swallowed_exception("import ledger record failed");
    }
  }
  return true;
}

}  // namespace

bool save_once_impl(const BridgeContext& bridge, const SaveContext& save, const VendorSpec& vendor,
                    SaveMode forced_mode, const std::optional<Json>& pushed_snapshot,
                    CrashBufferFactory crash_buffer_factory) {
  try {
    return save_once_steps(bridge, save, vendor, forced_mode, pushed_snapshot, std::move(crash_buffer_factory));
  } catch (...) {
    // A step that is not guarded on its own (a thread that cannot start, memory): the save failed,
    // the program goes on.
    log_exception("Save failed", "error", {{"mode", save_mode_name(forced_mode)}});
    return false;
  }
}

std::function<bool(SaveMode, const std::optional<Json>&)> make_save_once(BridgeContext bridge, SaveContext save,
                                                                         VendorSpec vendor) {
  return [bridge = std::move(bridge), save = std::move(save), vendor = std::move(vendor)](
             SaveMode mode, const std::optional<Json>& pushed) {
    return save_once_impl(bridge, save, vendor, mode, pushed);
  };
}

std::function<bool(SaveMode, const std::optional<Json>&)> make_save_once_for_run(const SavePipelineWiring& wiring) {
  if (!wiring.vendor || !wiring.bridge_state) throw std::invalid_argument("save pipeline wiring without vendor or bridge state");
  const VendorSpec& vendor = *wiring.vendor;
  BridgeContext bridge =
      make_bridge_context(vendor, wiring.receiver.get(), wiring.bridge_state.get(), wiring.external_extension_mode);
  if (wiring.bridge_runtime) bridge.bridge_runtime = wiring.bridge_runtime;
  if (wiring.local_extension_dir)
    bridge.local_extension_dir = [dir = *wiring.local_extension_dir] { return std::optional<std::filesystem::path>(dir); };
  SaveContext save = make_save_context(vendor, wiring.default_save_dir);
  save.fallback_url = wiring.fallback_url;
  save.user_data_dir = utf8_to_path(wiring.user_data_dir);
  save.profile_dir = utf8_to_path(wiring.profile_dir);
  save.record_saved_conversation = wiring.record_saved_conversation;
  // The lambda owns the receiver and the bridge state that the contexts point at.
  return [keep = wiring, bridge = std::move(bridge), save = std::move(save)](SaveMode mode,
                                                                           const std::optional<Json>& pushed) {
    return save_once_impl(bridge, save, *keep.vendor, mode, pushed);
  };
}

BridgeContext make_bridge_context(const VendorSpec& vendor, LocalReceiver* receiver,
                                  ExtensionBridgeState* bridge_state, bool external_extension_mode) {
  BridgeContext ctx;
  ctx.receiver = receiver;
  ctx.bridge_state = bridge_state;
  ctx.external_extension_mode = external_extension_mode;
  ctx.bridge_runtime_max_age_seconds = vendor.bridge_runtime_max_age_seconds;
  ctx.bridge_action_max_age_seconds = vendor.bridge_action_max_age_seconds;
  ctx.realtime_bridge_request_timeout_seconds = vendor.realtime_bridge_request_timeout_seconds;
  ctx.extension_snapshot_timeout_seconds = vendor.extension_snapshot_timeout_seconds;
  ctx.default_title = vendor.default_title;
  ctx.enable_synth_index_reset = vendor.enable_synth_index_reset;
  ctx.persist_last_url = vendor.persist_last_url;
  ctx.sync_last_url_from_page = vendor.sync_last_url_from_page;
  ctx.show_tk_messagebox =
      vendor.show_tk_messagebox ? MessageBoxOperation(vendor.show_tk_messagebox) : native_message_box_operation();
  ctx.show_bridge_extension_disabled_dialog = vendor.show_bridge_extension_disabled_dialog;
  ctx.show_scroll_snap_dialog = vendor.show_scroll_snap_dialog;
  if (vendor.show_realtime_dialog)
    ctx.show_realtime_dialog = [dialog = vendor.show_realtime_dialog](std::function<RealtimePollResult()> poll) {
      return dialog([poll] { return poll().count; });
    };
  ctx.merge_scroll_snap_batches = vendor.merge_scroll_snap_batches;
  ctx.is_restorable_chat_url = vendor.is_restorable_chat_url;
  ctx.default_local_extension_dir = vendor.default_local_extension_dir;
  ctx.profile_has_installed_bridge_extension = vendor.profile_has_installed_bridge_extension;
  ctx.bridge_extension_runtime_ready = vendor.bridge_extension_runtime_ready;
  return ctx;
}

}  // namespace quillet
