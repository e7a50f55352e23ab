/*
 * Carries out one save: obtains a snapshot, builds a document from it, settles the title, with the
 * user if so configured, and writes the files. In plain save mode the snapshot is fetched behind a
 * spinner, with the windows it asks for recorded for later; the other modes fetch directly. A
 * declined title or an empty conversation ends the save before anything is written. save_once
 * wraps these steps and turns an exception into a failed outcome. The paths of the latest
 * successful save stay in a process-wide slot for last_saved_files.
 */
#include "core/save/save_orchestration.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>

#include "common/installed.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/save/completeness.h"
#include "core/save/conversation_writer.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/output_dispatch.h"
#include "core/save/save_boxes.h"
#include "core/save/save_worker.h"
#include "core/save/snapshot_acquisition.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

Installed<std::vector<std::filesystem::path>>& last_saved_slot() {
  static Installed<std::vector<std::filesystem::path>> files;
  return files;
}

constexpr const char* kNoMessagesDefault = "メッセージが見つかりません。会話スレッドを開いてから再試行してください。";

Json settings_of(const SaveDestination& save) { return settings_for_save(save); }

void show_box(const SaveDestination& save, platform::MessageKind kind, const std::string& title,
              const std::string& body) {
  show_message_box(save.edition->dialogs, kind, title, body);
}

/// The context the worker uses: its window operations only record their first call.
SnapshotSource recording_bridge_context(const SnapshotSource& ctx, const std::shared_ptr<WindowCallRecorder>& rec) {
  // Works on a copy of the profile, so everyone else who shares the original keeps the real
  // dialogs.
  auto edition = std::make_shared<EditionProfile>(*ctx.edition);
  const Dialogs& original = ctx.edition->dialogs;
  Dialogs& dialogs = edition->dialogs;
  // Capturing the reference `original` by value copies the dialogs, so a later replay does not
  // depend on `ctx` still being there.
  dialogs.show_tk_messagebox = [rec, original](platform::MessageKind kind, const std::string& title,
                                               const std::string& body) -> std::optional<platform::MessageAnswer> {
    rec->record([original, kind, title, body] { show_message_box(original, kind, title, body); });
    // The box has not been shown yet, so there is no answer to give.
    return std::nullopt;
  };
  // The operation comes from the untouched original, not from the copy being changed; otherwise
  // the recorded call would record itself again.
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
  SnapshotSource copy = ctx;
  copy.edition = std::move(edition);
  return copy;
}

bool chosen_formats_include_pdf(const Json& settings) {
  for (const std::string& fmt : current_output_set(settings))
    if (fmt == "pdf") return true;
  return false;
}

// Empty when the snapshot has no timestamp or the timestamp cannot be normalised.
std::string display_time_of(const SnapshotPayload& snapshot) {
  if (snapshot.timestamp)
    if (auto normalised = normalize_snapshot_timestamp(*snapshot.timestamp)) return *normalised;
  return {};
}

// The page's conversation as a document: messages, address, project, time, kind of chat and the
// cleaned title (a temporary chat's generic title gives way to one from its messages).
Document document_of_snapshot(const SnapshotPayload& snapshot, const EditionProfile& edition) {
  Document document;
  document.messages = snapshot.messages;
  document.source_url = snapshot.url;
  document.project = snapshot.project;
  document.display_time = display_time_of(snapshot);
  document.kind = edition.chat_kind_of(snapshot.url);
  const Json debug = snapshot.debug && snapshot.debug->is_object() ? *snapshot.debug : Json::object();
  // Replaces whatever chat_kind_of set. From here on the flag can only be raised: first by the
  // debug entry, then by the edition's URL check, which is asked only while the flag is still
  // false.
  document.kind.temporary = snapshot.is_temporary_chat;
  if (auto it = debug.find("isTemporaryChat"); it != debug.end() && it->is_boolean() && it->get<bool>())
    document.kind.temporary = true;
  if (!document.kind.temporary && edition.is_temporary_chat_url) {
    try {
      document.kind.temporary = edition.is_temporary_chat_url(snapshot.url);
    } catch (...) {
      // A failed check leaves the chat marked as not temporary.
      log_swallowed_exception("temporary-chat check failed");
    }
  }
  const std::string& default_title = edition.default_title;
  const std::string raw_title = trim(snapshot.title).empty() ? default_title : snapshot.title;
  document.title = sanitize_title(raw_title, default_title);
  // The test uses the cleaned title. If the messages yield no title, the generic one stays.
  if (document.kind.temporary && is_generic_chat_title(document.title, edition.generic_title_set))
    if (auto from_messages = choose_title_from_messages(snapshot.messages, default_title))
      document.title = *from_messages;
  return document;
}

void show_write_failure(const SaveDestination& save, const FormatOutcome& failed) {
  const std::string body = fill_placeholders(
      t("save.write_failed.body"),
      Json{{"format", ascii_upper(failed.format)}, {"folder", path_to_utf8(failed.folder)}, {"reason", failed.error}});
  show_box(save, platform::MessageKind::error, t("save.write_failed.title"), body);
}

}  // namespace

// Needs a pattern with at least one capturing group, whose match becomes the id: the pattern
// "/c/(\w+)" turns "/c/ab12?x=1" into "ab12". An empty URL, an invalid pattern, no match or an
// empty match gives no id, and Quiet keeps RE2 from logging a bad pattern.
std::optional<std::string> extract_conv_id_from_url(const std::string& url, const std::string& conv_id_regex) {
  if (url.empty() || conv_id_regex.empty()) return std::nullopt;
  RE2 pattern(conv_id_regex, RE2::Quiet);
  if (!pattern.ok() || pattern.NumberOfCapturingGroups() < 1) return std::nullopt;
  std::string id;
  if (!RE2::PartialMatch(url, pattern, &id) || id.empty()) return std::nullopt;
  return id;
}

// An empty result tells the caller to stop the save. Otherwise the result holds the title for the
// file name and, separately, the title for the document.
std::optional<TitleStepResult> resolve_title_with_confirm(const BridgeSaveSession& session, const SaveDestination& save,
                                                          const std::string& raw_title, const std::string& title,
                                                          bool force_no_confirm) {
  const Dialogs& dialogs = save.edition->dialogs;
  const Json settings = settings_of(save);
  TitleStepResult result{title, false, title, {}};
  // Asks only if the caller does not forbid it, the edition has a prompt and TITLE_CONFIRM is on;
  // the setting counts as off when absent.
  const bool confirm =
      !force_no_confirm && dialogs.confirm_title_prompt && settings_or_env_truthy(settings, "TITLE_CONFIRM", false);
  if (!confirm) {
    // Without a prompt the tag settings travel on in `pending`, which save_once_steps puts into
    // the output plan.
    result.pending = read_tag_settings(settings);
    return result;
  }
  std::optional<std::string> project_preview;
  std::optional<int> message_count, captured, total;
  const SnapshotPayload* snap = session.snapshot_payload ? &*session.snapshot_payload : nullptr;
  try {
    // The snapshot's own project comes first. Detection from the title is only a fallback and gets
    // the raw title, before cleaning.
    if (snap && snap->project) project_preview = snap->project;
    if (!project_preview && save.edition->detect_project_from_title)
      project_preview = save.edition->detect_project_from_title(raw_title);
  } catch (...) {
    log_swallowed_exception("project preview failed");
  }
  // The prompt offers the complete base name, not just the title; if that cannot be built, the
  // title alone is offered.
  std::string preview = title;
  try {
    preview = build_basename(title, project_preview, settings);
  } catch (...) {
    log_swallowed_exception("base-name preview failed");
  }
  if (snap) {
    // Set outside the try block, so the message count still reaches the prompt when counting the
    // images fails.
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
  // A blank answer leaves the result as it was set up above, with the title passed in.
  if (answer.title && !trim(*answer.title).empty()) {
    // Only white space at the end is removed. The cast matters because isspace is undefined for
    // negative values, which bytes of UTF-8 text can have as plain char.
    std::string edited = *answer.title;
    while (!edited.empty() && std::isspace(static_cast<unsigned char>(edited.back()))) edited.pop_back();
    result.title = trim_unicode(edited).empty() ? title : edited;
    result.title_confirm_used_full = true;
    try {
      // The user confirmed a complete base name, so the document title is worked out from it by
      // comparison with the preview and the original title. If that fails, the whole confirmed
      // name serves as the title.
      result.document_title = confirmed_document_title(result.title, preview, title, project_preview, settings);
    } catch (...) {
      log_swallowed_exception("document title of the confirmed name failed");
      result.document_title = result.title;
    }
  }
  return result;
}

void show_no_messages_notice(const SaveDestination& save) {
  show_box(save, platform::MessageKind::info, t("ok.title"), t("no_messages_found.body", kNoMessagesDefault));
}

namespace {

SaveOutcome save_once_steps(const SnapshotSource& bridge, const SaveDestination& save, SaveMode forced_mode,
                            const std::optional<Json>& pushed_snapshot, CrashBufferFactory crash_buffer_factory) {
  const EditionProfile& edition = *save.edition;
  const Dialogs& dialogs = edition.dialogs;
  const SpinnerTiming& spinner_timing = edition.limits.spinner;
  BridgeSaveSession session;
  // Used only when the caller supplied no factory. Name and folder are copied into the closure, so
  // it does not refer back to the profile.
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
    const SnapshotSource worker_ctx = recording_bridge_context(bridge, recorder);
    // The work writes to local variables by reference, so this call must not return before the
    // work has ended; `acquired` is read right after it.
    run_with_saving_dialog(
        dialogs.spinner, t("save_pending.title"), t("save_pending.body"),
        [&] {
          acquired = acquire_save_prompt_loop(session, worker_ctx, crash_buffer_factory, extract, forced_mode,
                                              pushed_snapshot);
        },
        spinner_timing);
    // A recorded window is shown only when no snapshot was obtained, and only after the spinner
    // call has returned. After a successful fetch it is dropped.
    if (!acquired && recorder->has_call()) recorder->replay();
  } else {
    // The pushed snapshot is not passed on here; only plain save mode uses it.
    acquired = acquire_save_prompt_loop(session, bridge, crash_buffer_factory, extract, forced_mode);
  }
  if (!acquired || !session.snapshot_payload) return false;
  const SnapshotPayload& snapshot = *session.snapshot_payload;
  // Measured on the snapshot itself, before a note is added to the document, so the note does not
  // count as a captured turn.
  const CaptureCompleteness completeness = completeness_of(snapshot);
  log_info("Using bridge snapshot for save",
           {{"message_count", snapshot.messages.size()},
            {"captured_turns", completeness.captured_turns},
            {"known_turns", completeness.known_turns ? Json(*completeness.known_turns) : Json(nullptr)},
            {"from_first_turn", completeness.from_first_turn ? Json(*completeness.from_first_turn) : Json(nullptr)},
            {"last_answer_in_progress", completeness.last_answer_in_progress}});

  // 2. The document: title, kind of chat, tags.
  Document document = document_of_snapshot(snapshot, edition);
  const std::string raw_title = trim(snapshot.title).empty() ? edition.default_title : snapshot.title;
  auto step = resolve_title_with_confirm(session, save, raw_title, document.title);
  if (!step) return false;
  document.title = step->title;

  const Json settings = settings_of(save);
  document.tags = document_tags_for(edition, settings);
  // Must come before the note is inserted below, or an empty conversation could pass as one with a
  // message.
  if (document.messages.empty()) {
    show_no_messages_notice(save);
    return false;
  }
  document.completeness.captured_turns = completeness.captured_turns;
  document.completeness.page_turns = completeness.known_turns;
  // A capture known to be short says so at the top of every file.
  if (auto note = completeness_note_message(completeness))
    document.messages.insert(document.messages.begin(), std::move(*note));
  if (auto conv_id = extract(document.source_url)) document.conversation_id = *conv_id;

  // 3. Write: behind the spinner, unless the PDF warning must be shown on the main thread.
  OutputPlan plan = output_plan_for(save, settings);
  // Replaces the whole title part of the plan, so the document title has to be set after it.
  plan.title = {step->title_confirm_used_full, step->pending};
  plan.title.document_title = step->document_title;
  auto pdf_recorder = std::make_shared<WindowCallRecorder>();
  WriteResult result;
  // Moves the document away, so this may run only once; each branch below calls it once.
  auto write = [&] { result = write_conversation(std::move(document), plan); };
  if (chosen_formats_include_pdf(settings) && !edition.have_pdf()) {
    write();
  } else {
    // The warning is recorded during the write and shown after the spinner call returns, so the
    // two windows do not compete.
    plan.output.show_pdf_dependency_warning = [pdf_recorder, original = dialogs.show_pdf_dependency_warning] {
      pdf_recorder->record([original] {
        if (original) original();
      });
    };
    run_with_saving_dialog(dialogs.spinner, t("saving.title"), t("saving.body"), write, spinner_timing);
    pdf_recorder->replay();
  }
  // One failed format makes the whole save fail, even if others were written. The slot below then
  // keeps the files of the previous successful save.
  if (const FormatOutcome* failed = result.failure()) {
    show_write_failure(save, *failed);
    return false;
  }
  last_saved_slot().set(result.written());
  SaveOutcome outcome(true);
  outcome.turns_text = completeness_count_text(completeness);
  return outcome;
}

}  // namespace

std::vector<std::filesystem::path> last_saved_files() { return last_saved_slot().get(); }

// Starts with the first file's folder and shortens it until it is a leading part of each file's
// folder. For /s/x/1.md and /s/y/2.md, /s/x does not lead /s/y, so it becomes /s, which does. The
// result is empty when there are no files or nothing is shared.
std::filesystem::path common_folder_of(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return {};
  std::filesystem::path common = files.front().parent_path();
  for (const auto& file : files) {
    const std::filesystem::path folder = file.parent_path();
    while (!common.empty()) {
      // Compares whole path elements, so /a/b is not taken to contain /a/bc, as a comparison of
      // text would have it.
      auto [common_end, folder_it] = std::mismatch(common.begin(), common.end(), folder.begin(), folder.end());
      if (common_end == common.end()) break;  // `common` holds `folder`
      const std::filesystem::path parent = common.parent_path();
      // A root is its own parent; without this test the loop would never end for files under
      // different roots.
      common = parent == common ? std::filesystem::path() : parent;
    }
  }
  return common;
}

SaveOutcome save_once(const SnapshotSource& bridge, const SaveDestination& save, SaveMode forced_mode,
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

// Owns the two arguments but not what the snapshot source points at, which must outlive the
// operation; make_save_once_for_run keeps the services for that purpose.
SaveOnceOperation make_save_once(SnapshotSource bridge, SaveDestination save) {
  return [bridge = std::move(bridge), save = std::move(save)](SaveMode mode, const std::optional<Json>& pushed) {
    return save_once(bridge, save, mode, pushed);
  };
}

SaveOnceOperation make_save_once_for_run(const SaveServices& services) {
  SnapshotSource bridge = make_snapshot_source(services);
  SaveDestination save = make_save_destination(services);
  // The operation owns the receiver and the bridge state that the snapshot source points at.
  return [keep = services, bridge = std::move(bridge), save = std::move(save)](
             SaveMode mode, const std::optional<Json>& pushed) { return save_once(bridge, save, mode, pushed); };
}

}  // namespace quillet
