#include "core/save/save_orchestration.h"

#include <re2/re2.h>

#include <cctype>
#include <exception>
#include <memory>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/save/completeness.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/output_dispatch.h"
#include "core/save/save_boxes.h"
#include "core/save/save_worker.h"
#include "core/save/snapshot_acquisition.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

constexpr const char* kNoMessagesDefault = "メッセージが見つかりません。会話スレッドを開いてから再試行してください。";

Json settings_of(const SaveContext& save) {
  try {
    return save.load_settings ? save.load_settings() : load_settings();
  } catch (...) {
    log_swallowed_exception("settings not readable for save");
    return Json::object();
  }
}

void show_box(const SaveContext& save, platform::MessageKind kind, const std::string& title, const std::string& body) {
  show_message_box(save.edition->dialogs, kind, title, body);
}

/// The context the worker uses: its window operations only record their first call.
BridgeContext recording_bridge_context(const BridgeContext& ctx, const std::shared_ptr<WindowCallRecorder>& rec) {
  auto edition = std::make_shared<EditionProfile>(*ctx.edition);
  const Dialogs& original = ctx.edition->dialogs;
  Dialogs& dialogs = edition->dialogs;
  dialogs.show_tk_messagebox = [rec, original](platform::MessageKind kind, const std::string& title,
                                               const std::string& body) -> std::optional<platform::MessageAnswer> {
    rec->record([original, kind, title, body] { show_message_box(original, kind, title, body); });
    return std::nullopt;
  };
  dialogs.show_bridge_extension_disabled_dialog = [rec, op = original.show_bridge_extension_disabled_dialog] {
    rec->record([op] {
      if (op) op();
    });
  };
  dialogs.show_extension_setup_guide_if_needed = [rec, op = original.show_extension_setup_guide_if_needed] {
    rec->record([op] {
      if (op) op();
    });
  };
  BridgeContext copy = ctx;
  copy.edition = std::move(edition);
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
  const std::string body = fill_placeholders(t("save.write_failed.body"), Json{{"format", ascii_upper(error.format())},
                                                                               {"folder", path_to_utf8(error.folder())},
                                                                               {"reason", error.reason()}});
  show_box(save, platform::MessageKind::error, t("save.write_failed.title"), body);
}

}  // namespace

std::optional<std::string> extract_conv_id_from_url(const std::string& url, const std::string& conv_id_regex) {
  if (url.empty() || conv_id_regex.empty()) return std::nullopt;
  RE2 pattern(conv_id_regex, RE2::Quiet);
  if (!pattern.ok() || pattern.NumberOfCapturingGroups() < 1) return std::nullopt;
  std::string id;
  if (!RE2::PartialMatch(url, pattern, &id) || id.empty()) return std::nullopt;
  return id;
}

std::optional<TitleStepResult> resolve_title_with_confirm(const BridgeSaveSession& session, const SaveContext& save,
                                                          const std::string& raw_title, const std::string& title,
                                                          bool force_no_confirm) {
  const Dialogs& dialogs = save.edition->dialogs;
  const Json settings = settings_of(save);
  TitleStepResult result{title, false, {}};
  const bool confirm =
      !force_no_confirm && dialogs.confirm_title_prompt && settings_or_env_truthy(settings, "TITLE_CONFIRM", false);
  if (!confirm) {
    result.pending = read_tag_settings(settings);
    return result;
  }
  std::optional<std::string> project_preview;
  std::optional<int> message_count, captured, total;
  const SnapshotPayload* snap = session.snapshot_payload ? &*session.snapshot_payload : nullptr;
  try {
    if (snap && snap->project) project_preview = snap->project;
    if (!project_preview && save.edition->detect_project_from_title)
      project_preview = save.edition->detect_project_from_title(raw_title);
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
    answer = dialogs.confirm_title_prompt(preview, message_count, captured, total);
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
  show_box(save, platform::MessageKind::info, t("ok.title"), t("no_messages_found.body", kNoMessagesDefault));
}

namespace {

SaveOutcome save_once_steps(const BridgeContext& bridge, const SaveContext& save, SaveMode forced_mode,
                            const std::optional<Json>& pushed_snapshot, CrashBufferFactory crash_buffer_factory) {
  const EditionProfile& edition = *save.edition;
  const Dialogs& dialogs = edition.dialogs;
  const SpinnerTiming& spinner_timing = edition.limits.spinner;
  BridgeSaveSession session;
  if (!crash_buffer_factory) {
    crash_buffer_factory = [name = edition.crash_buffer_name, subdir = edition.crash_buffer_subdir] {
      return std::make_shared<BufferManager>(build_crash_buffer_manager(name, subdir));
    };
  }
  ConversationIdExtractor extract = [regex = edition.conv_id_regex](const std::string& url) {
    return extract_conv_id_from_url(url, regex);
  };

  // 1. The snapshot.
  bool acquired = false;
  if (forced_mode == SaveMode::save) {
    auto recorder = std::make_shared<WindowCallRecorder>();
    const BridgeContext worker_ctx = recording_bridge_context(bridge, recorder);
    run_with_saving_dialog(
        dialogs.spinner, t("save_pending.title"), t("save_pending.body"),
        [&] {
          acquired = acquire_save_prompt_loop(session, worker_ctx, crash_buffer_factory, extract, forced_mode,
                                              pushed_snapshot);
        },
        spinner_timing);
    if (!acquired && recorder->has_call()) recorder->replay();
  } else {
    acquired = acquire_save_prompt_loop(session, bridge, crash_buffer_factory, extract, forced_mode);
  }
  if (!acquired || !session.snapshot_payload) return false;
  const SnapshotPayload& snapshot = *session.snapshot_payload;
  const Completeness completeness = completeness_of(snapshot);
  log_info("Using bridge snapshot for save",
           {{"message_count", snapshot.messages.size()},
            {"captured_turns", completeness.captured_turns},
            {"known_turns", completeness.known_turns ? Json(*completeness.known_turns) : Json(nullptr)},
            {"from_first_turn", completeness.from_first_turn ? Json(*completeness.from_first_turn) : Json(nullptr)},
            {"last_answer_in_progress", completeness.last_answer_in_progress}});

  // 2. Title, tags and base name.
  const std::string& default_title = edition.default_title;
  const std::string url = snapshot.url;
  const std::string raw_title = trim(snapshot.title).empty() ? default_title : snapshot.title;
  const Json debug = snapshot.debug && snapshot.debug->is_object() ? *snapshot.debug : Json::object();
  bool is_temporary = snapshot.is_temporary_chat;
  if (auto it = debug.find("isTemporaryChat"); it != debug.end() && it->is_boolean() && it->get<bool>())
    is_temporary = true;
  if (!is_temporary && edition.is_temporary_chat_url) {
    try {
      is_temporary = edition.is_temporary_chat_url(url);
    } catch (...) {
      log_swallowed_exception("temporary-chat check failed");
    }
  }
  const ChatKind chat_kind = edition.chat_kind_of(url);

  std::string title = sanitize_title(raw_title, default_title);
  if (is_temporary && is_generic_chat_title(title, edition.generic_title_set))
    if (auto from_messages = choose_title_from_messages(snapshot.messages, default_title)) title = *from_messages;

  auto step = resolve_title_with_confirm(session, save, raw_title, title);
  if (!step) return false;

  const Json settings = settings_of(save);
  std::vector<Message> messages = snapshot.messages;
  std::optional<std::string> last_selected_tags;
  if (dialogs.get_last_selected_tags_formatted) {
    try {
      last_selected_tags = dialogs.get_last_selected_tags_formatted();
    } catch (...) {
      log_swallowed_exception("last selected tags not readable");
    }
  }
  const std::optional<std::string> body_tags = resolve_body_tags(last_selected_tags, settings);
  if (messages.empty()) {
    show_no_messages_notice(save);
    return false;
  }
  // A capture known to be short says so at the top of every file.
  if (auto note = completeness_note_message(completeness)) messages.insert(messages.begin(), std::move(*note));
  const ConfirmCleanTitle confirm =
      compute_confirm_clean_title(step->title, body_tags, step->title_confirm_used_full, settings);
  const std::string display_time = display_time_of(snapshot);
  const ProjectAndBasename named =
      resolve_project_and_basename(snapshot.project, step->title, step->title_confirm_used_full, settings);
  const NamingResult naming = apply_tags_to_basename(named.basename, step->title, step->pending,
                                                     step->title_confirm_used_full, body_tags, confirm);

  // 3. Render.
  auto pdf_recorder = std::make_shared<WindowCallRecorder>();
  OutputContext output;
  output.renderers = edition.renderers;
  output.have_pdf = edition.have_pdf();
  output.current_save_dir = save.current_save_dir;
  output.ensure_dir = save.ensure_dir;
  output.apply_image_embed_policy = save.apply_image_embed_policy;
  output.load_settings = [settings] { return settings; };
  output.edition_name = edition.edition_name;
  std::vector<std::filesystem::path> written;
  std::optional<OutputError> failure;
  std::string other_failure;
  auto render = [&] {
    try {
      written = render_save_outputs(output, naming.document_title, url, display_time, messages, body_tags,
                                    naming.basename, is_temporary, named.project, chat_kind.group, chat_kind.code);
    } catch (const OutputError& e) {
      failure = e;
    } catch (const std::exception& e) {
      other_failure = e.what();
    } catch (...) {
      other_failure = "unknown error";
    }
  };
  if (chosen_formats_include_pdf(settings) && !edition.have_pdf()) {
    output.show_pdf_dependency_warning = dialogs.show_pdf_dependency_warning;
    render();
  } else {
    output.show_pdf_dependency_warning = [pdf_recorder, original = dialogs.show_pdf_dependency_warning] {
      pdf_recorder->record([original] {
        if (original) original();
      });
    };
    run_with_saving_dialog(dialogs.spinner, t("saving.title"), t("saving.body"), render, spinner_timing);
    pdf_recorder->replay();
  }
  if (failure) {
    log_error("Save output failed",
              {{"format", failure->format()},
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
                                       output.edition_name,
                                       *conv_id,
                                       naming.basename,
                                       written,
                                       completeness.captured_turns,
                                       completeness.known_turns};
        save.record_saved_conversation(record);
      }
    } catch (...) {
      log_swallowed_exception("import ledger record failed");
    }
  }
  SaveOutcome outcome(true);
  outcome.turns_text = completeness_count_text(completeness);
  return outcome;
}

}  // namespace

SaveOutcome save_once(const BridgeContext& bridge, const SaveContext& save, SaveMode forced_mode,
                      const std::optional<Json>& pushed_snapshot, CrashBufferFactory crash_buffer_factory) {
  try {
    return save_once_steps(bridge, save, forced_mode, pushed_snapshot, std::move(crash_buffer_factory));
  } catch (...) {
    // A step that is not guarded on its own (a thread that cannot start, memory): the save failed,
    // the program goes on.
    log_exception("Save failed", "error", {{"mode", save_mode_name(forced_mode)}});
    return false;
  }
}

SaveOnceOperation make_save_once(BridgeContext bridge, SaveContext save) {
  return [bridge = std::move(bridge), save = std::move(save)](SaveMode mode, const std::optional<Json>& pushed) {
    return save_once(bridge, save, mode, pushed);
  };
}

SaveOnceOperation make_save_once_for_run(const SaveContexts& contexts) {
  BridgeContext bridge = make_bridge_context(contexts);
  SaveContext save = make_save_context(contexts);
  // The operation owns the receiver and the bridge state that the bridge context points at.
  return [keep = contexts, bridge = std::move(bridge), save = std::move(save)](
             SaveMode mode, const std::optional<Json>& pushed) { return save_once(bridge, save, mode, pushed); };
}

}  // namespace quillet
