/*
 * Finds crash buffers left on disk, lets a dialog sort them into save, discard and later, and
 * carries out that decision. The start-up and the on-demand entry both build a buffer manager and
 * share offer_and_apply, which restores each chosen buffer to messages, passes them to the save
 * function and deletes the buffer only after something was written. The dialog, the notice and the
 * callbacks live in one process-wide object behind a mutex and are copied out before use. Failures
 * are caught close to where they arise, so a buffer that cannot be restored or saved does not stop
 * the next one.
 */
#include "core/save/recovery.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/error_text.h"
#include "common/path_text.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/wall_clock.h"
#include "core/i18n/i18n.h"
#include "core/save/conversation_writer.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

struct RecoveryOperations {
  std::mutex mutex;
  RecoveryDialogFn dialog;
  RecoveryNoticeFn notice;
  RecoveryCallbacks callbacks;
};

// A function-local static is built on first use, so the installers do not depend on the
// initialisation order of other globals.
RecoveryOperations& operations() {
  static RecoveryOperations ops;
  return ops;
}

// Until the recovery window exists, nothing is decided for the user: every buffer stays.
RecoveryDecision leave_all_for_later(const BufferManager& manager, void*) {
  RecoveryDecision decision;
  for (const BufferInfo& info : manager.scan_orphans()) decision.later.push_back(info.path);
  log_info("recovery dialog unavailable, buffers kept for later", {{"count", decision.later.size()}});
  return decision;
}

void log_notice(void*, const std::string& title, const std::string& body) {
  log_info("recovery notice", {{"title", title}, {"body", body}});
}

// Returns a copy made under the lock. The caller runs it after the lock is released, so a dialog
// may itself call an installer without blocking on this non-recursive mutex.
RecoveryDialogFn current_dialog() {
  std::lock_guard lock(operations().mutex);
  return operations().dialog ? operations().dialog : RecoveryDialogFn(leave_all_for_later);
}

RecoveryNoticeFn current_notice() {
  std::lock_guard lock(operations().mutex);
  return operations().notice ? operations().notice : RecoveryNoticeFn(log_notice);
}

// Mostly called from catch handlers, so a log function that throws is contained here; otherwise it
// would cut short the handling of the first error.
void report(const RecoveryLogFn& log_fn, std::string_view message, const LogContext& values) {
  try {
    if (log_fn) {
      log_fn(message, values);
    } else {
      log_warning(message, values);
    }
  } catch (...) {
    log_swallowed_exception("recovery log function failed");
  }
}

// An empty result means the failure has already been reported; both entry points then return their
// counts at zero.
std::optional<BufferManager> build_manager(const std::string& edition, const RecoveryLogFn& log_fn) {
  try {
    return build_recovery_buffer_manager(edition);
  } catch (...) {
    report(log_fn, "recovery manager build failed", {{"error", current_exception_message()}});
    return std::nullopt;
  }
}

// The result is an object in every case, which lets setting() look up keys without a type test.
// Settings of another shape, such as a list, count as no settings.
Json settings_or_empty() {
  try {
    Json settings = load_settings();
    return settings.is_object() ? settings : Json::object();
  } catch (...) {
    log_swallowed_exception("recovery settings unreadable");
    return Json::object();
  }
}

// A missing key gives a null value instead of an error, and the function that interprets the
// setting decides what null means.
Json setting(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? Json() : *it;
}

// Without a number of days nothing is deleted. A failure here is only logged, so the offer of the
// remaining buffers can still follow.
int purge_expired(BufferManager& manager, const Json& settings) {
  try {
    const auto days = auto_delete_days_from_setting(setting(settings, "CRASH_BUFFER_AUTO_DELETE_DAYS"));
    if (!days) return 0;
    manager.set_auto_delete_days(days);
    return manager.auto_purge();
  } catch (...) {
    log_swallowed_exception("recovery auto-purge failed");
    return 0;
  }
}

// Restores the records, reads title and URL from them and passes the messages to `save_fn`. Any
// throw on the way becomes `false`, which converts to a RecoveredFiles with nothing written, so
// the caller keeps the buffer and goes on.
RecoveredFiles save_buffer(BufferManager& manager, const fs::path& path, const RecoverySaveFn& save_fn,
                           const RecoveryLogFn& log_fn) {
  // Taken before the try block because the handler logs it as well.
  const std::string conversation_id = buffer_conversation_id(path);
  try {
    const std::vector<Json> records = manager.restore(path);
    const BufferTitleUrl meta = buffer_title_and_url(records);
    return save_fn(conversation_id, meta.title, meta.url, messages_from_buffer_records(records));
  } catch (...) {
    report(log_fn, "recovery save_fn failed",
           {{"error", current_exception_message()}, {"conversation_id", conversation_id}});
    return false;
  }
}

// The folders the files went to, each once, in the order first written.
std::string folders_text(const std::vector<fs::path>& written) {
  std::vector<fs::path> folders;
  // Files a/x.md, a/x.pdf and b/y.md give the two lines "a" and "b".
  for (const fs::path& path : written)
    if (std::find(folders.begin(), folders.end(), path.parent_path()) == folders.end())
      folders.push_back(path.parent_path());
  std::string text;
  for (const fs::path& folder : folders) text += (text.empty() ? "" : "\n") + path_to_utf8(folder);
  return text;
}

// Guarded on its own because offer_and_apply still has the discards and the final counts to do
// after this notice.
void show_saved_notice(void* parent, int saved, const std::vector<fs::path>& written) {
  try {
    const std::string body = fill_placeholders(
        t("recovery.saved_body"), Json{{"count", std::to_string(saved)}, {"folders", folders_text(written)}});
    current_notice()(parent, t("recovery.no_orphans_title", std::string("Auto Recovery")), body);
  } catch (...) {
    log_swallowed_exception("recovery saved notice failed");
  }
}

// Offers the orphans and carries out the decision; `counts` gains what was done.
void offer_and_apply(BufferManager& manager, void* parent, const RecoverySaveFn& save_fn, const RecoveryLogFn& log_fn,
                     RecoveryCounts& counts) {
  RecoveryDecision decision;
  try {
    // A throw ends the run before any save or deletion, and the saved, discarded and deferred
    // counts stay at zero.
    decision = current_dialog()(manager, parent);
  } catch (...) {
    report(log_fn, "recovery dialog failed", {{"error", current_exception_message()}});
    return;
  }
  std::vector<fs::path> written;
  // Without a save function the buffers chosen for saving stay on disk, while the discards below
  // are still carried out.
  if (save_fn) {
    for (const fs::path& path : decision.save) {
      RecoveredFiles files = save_buffer(manager, path, save_fn, log_fn);
      // Nothing was written, so the buffer must stay: it may be the only copy of the conversation.
      if (!files.written) continue;
      // The files are written; a buffer that cannot be deleted is offered again next time.
      manager.purge_path(path);
      // Counts conversations, not files: one buffer written in two formats adds 1 here and two
      // paths to `written`.
      ++counts.saved;
      written.insert(written.end(), files.paths.begin(), files.paths.end());
    }
  }
  if (counts.saved > 0) show_saved_notice(parent, counts.saved, written);
  // Counts only the deletions that purge_path confirms.
  for (const fs::path& path : decision.discard)
    if (manager.purge_path(path)) ++counts.discarded;
  // Takes the size of the dialog's list, so a buffer whose save wrote nothing is not included.
  counts.deferred = static_cast<int>(decision.later.size());
  log_info("recovery finished", {{"saved", counts.saved},
                                 {"discarded", counts.discarded},
                                 {"deferred", counts.deferred},
                                 {"purged", counts.purged}});
}

}  // namespace

void set_recovery_dialog(RecoveryDialogFn dialog) {
  std::lock_guard lock(operations().mutex);
  operations().dialog = std::move(dialog);
}

void set_recovery_notice(RecoveryNoticeFn notice) {
  std::lock_guard lock(operations().mutex);
  operations().notice = std::move(notice);
}

// Both functions are replaced in one step under the lock, so a reader cannot get the save function
// of one installation with the log function of another.
void install_recovery_callbacks(RecoverySaveFn save_fn, RecoveryLogFn log_fn) {
  std::lock_guard lock(operations().mutex);
  operations().callbacks = RecoveryCallbacks{std::move(save_fn), std::move(log_fn)};
}

RecoveryCallbacks installed_recovery_callbacks() {
  std::lock_guard lock(operations().mutex);
  return operations().callbacks;
}

// "buffer_demo_abc_17.jsonl" loses its six-character ending and splits into "buffer", "demo",
// "abc" and "17", which gives "abc". A blank third piece counts as missing.
std::string buffer_conversation_id(const fs::path& buffer_path) {
  std::string name = path_to_utf8(buffer_path.filename());
  if (ends_with(name, ".jsonl")) name.resize(name.size() - 6);
  const std::vector<std::string> pieces = split(name, '_');
  if (pieces.size() < 3 || trim(pieces[2]).empty()) return "unknown";
  return pieces[2];
}

// Keeps the order of the records, which becomes the order of the messages in the saved document.
std::vector<Message> messages_from_buffer_records(const std::vector<Json>& records) {
  std::vector<Message> messages;
  for (const Json& record : records)
    if (!is_meta_record(record)) messages.push_back(message_from_buffer_record(record));
  return messages;
}

// The returned function owns its captures, so it can outlive this call and serve many buffers. It
// asks for the settings and builds a new plan on each call.
RecoverySaveFn make_recovery_save_fn(SaveDestination save, TitleSanitizer sanitize_title, RecoveryLogFn log) {
  return [save = std::move(save), sanitize_title = std::move(sanitize_title), log = std::move(log)](
             const std::string& conversation_id, const std::string& title, const std::string& url,
             const std::vector<Message>& messages) -> RecoveredFiles {
    // A buffer that held only meta records ends here; answering false keeps it on disk.
    if (messages.empty()) return false;
    Document document;
    document.messages = messages;
    document.title = sanitize_title ? sanitize_title(title, "") : trim(title);
    // With the id "abc" the title becomes "recovered_abc", so a conversation whose title is lost
    // still gets a name.
    if (document.title.empty()) document.title = "recovered_" + conversation_id;
    document.source_url = url;
    document.kind = save.edition->chat_kind_of(url);

    OutputPlan plan = output_plan_for(save, settings_for_save(save));
    plan.title.file_tags = TagSettings{};  // a recovered conversation carries no tags
    plan.record_saved = nullptr;           // nor a ledger record: its buffer is the record
    // A missing PDF dependency becomes a log entry, so a run over several buffers is not
    // interrupted by a window for each.
    plan.output.show_pdf_dependency_warning = [log] { report(log, "recovery pdf unavailable", {}); };
    const WriteResult result = write_conversation(std::move(document), plan);
    for (const FormatOutcome& format : result.formats)
      if (!format.error.empty())
        report(log, "recovery render failed",
               {{"error", format.error}, {"format", format.format}, {"path", path_to_utf8(format.folder)}});
    RecoveredFiles files;
    files.paths = result.written();
    // One written file is enough: if one of two formats fails, the failure is logged above, the
    // result still reads as written and offer_and_apply deletes the buffer.
    files.written = !files.paths.empty();
    return files;
  };
}

RecoveryLogFn make_recovery_log_fn(WarningLogFn warning) {
  return [warning = std::move(warning)](std::string_view message, const LogContext& values) {
    try {
      if (warning) {
        warning(message, values);
      } else {
        log_warning(message, values);
      }
    } catch (...) {
      log_swallowed_exception("recovery warning log failed");
    }
  };
}

RecoveryCounts run_startup_recovery(const std::string& edition, void* parent, const RecoverySaveFn& save_fn,
                                    const RecoveryLogFn& log_fn) {
  RecoveryCounts counts;
  try {
    auto manager = build_manager(edition, log_fn);
    if (!manager) return counts;
    const Json settings = settings_or_empty();
    // Runs before the check of the feature switch, so expired buffers are deleted even while the
    // crash buffer is off.
    counts.purged = purge_expired(*manager, settings);
    // While the feature is off an old buffer never holds up the start.
    if (!read_bool_setting(settings, "CRASH_BUFFER_ENABLED").value_or(false)) return counts;
    // Scanned after the purge, so no dialog opens when the purge removed the last buffer.
    if (manager->scan_orphans().empty()) return counts;
    offer_and_apply(*manager, parent, save_fn, log_fn, counts);
  } catch (...) {
    report(log_fn, "startup recovery failed", {{"error", current_exception_message()}});
  }
  // After a failure this still holds what was done up to then, because offer_and_apply counts
  // directly into it.
  return counts;
}

RecoveryCounts run_recovery_now(const std::string& edition, void* parent, const RecoverySaveFn& save_fn,
                                const RecoveryLogFn& log_fn) {
  RecoveryCounts counts;
  try {
    auto manager = build_manager(edition, log_fn);
    if (!manager) return counts;
    if (manager->scan_orphans().empty()) {
      // Has its own guard so that a notice that cannot be shown is not reported as a failed
      // recovery.
      try {
        current_notice()(parent, t("recovery.no_orphans_title", std::string("Auto Recovery")),
                         t("recovery.no_orphans_body", std::string("No unsaved logs were found.")));
      } catch (...) {
        log_swallowed_exception("recovery notice failed");
      }
      return counts;
    }
    offer_and_apply(*manager, parent, save_fn, log_fn, counts);
  } catch (...) {
    report(log_fn, "recovery failed", {{"error", current_exception_message()}});
  }
  return counts;
}

}  // namespace quillet
