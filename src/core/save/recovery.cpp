#include "core/save/recovery.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/error_text.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/wall_clock.h"
#include "core/i18n/i18n.h"
#include "core/save/output_dispatch.h"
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

RecoveryDialogFn current_dialog() {
  std::lock_guard lock(operations().mutex);
  return operations().dialog ? operations().dialog : RecoveryDialogFn(leave_all_for_later);
}

RecoveryNoticeFn current_notice() {
  std::lock_guard lock(operations().mutex);
  return operations().notice ? operations().notice : RecoveryNoticeFn(log_notice);
}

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

std::optional<BufferManager> build_manager(const std::string& edition, const RecoveryLogFn& log_fn) {
  try {
    return build_recovery_buffer_manager(edition);
  } catch (...) {
    report(log_fn, "recovery manager build failed", {{"error", current_exception_message()}});
    return std::nullopt;
  }
}

Json settings_or_empty() {
  try {
    Json settings = load_settings();
    return settings.is_object() ? settings : Json::object();
  } catch (...) {
    log_swallowed_exception("recovery settings unreadable");
    return Json::object();
  }
}

Json setting(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? Json() : *it;
}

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

bool save_buffer(BufferManager& manager, const fs::path& path, const RecoverySaveFn& save_fn,
                 const RecoveryLogFn& log_fn) {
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

// Offers the orphans and carries out the decision; `counts` gains what was done.
void offer_and_apply(BufferManager& manager, void* parent, const RecoverySaveFn& save_fn, const RecoveryLogFn& log_fn,
                     RecoveryCounts& counts) {
  RecoveryDecision decision;
  try {
    decision = current_dialog()(manager, parent);
  } catch (...) {
    report(log_fn, "recovery dialog failed", {{"error", current_exception_message()}});
    return;
  }
  if (save_fn) {
    for (const fs::path& path : decision.save) {
      if (!save_buffer(manager, path, save_fn, log_fn)) continue;
      // The files are written; a buffer that cannot be deleted is offered again next time.
      manager.purge_path(path);
      ++counts.saved;
    }
  }
  for (const fs::path& path : decision.discard)
    if (manager.purge_path(path)) ++counts.discarded;
  counts.deferred = static_cast<int>(decision.later.size());
  log_info("recovery finished", {{"saved", counts.saved},
                                 {"discarded", counts.discarded},
                                 {"deferred", counts.deferred},
                                 {"purged", counts.purged}});
}

// ---- the simplified save ----

std::vector<std::string> recovery_formats(const Json& settings) {
  const auto it = settings.find("OUTPUT_FORMAT");
  std::vector<std::string> formats = it == settings.end() ? std::vector<std::string>{} : output_formats_as_given(*it);
  if (formats.empty()) formats.emplace_back("html");
  return formats;
}

fs::path base_folder(const Json& settings, const fs::path& default_save_dir) {
  const auto it = settings.find("SAVE_DIRECTORY");
  const std::string chosen = it != settings.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
  return chosen.empty() ? default_save_dir : platform::expand_user(chosen);
}

bool has_renderer(const RendererSet& renderers, const std::string& fmt) {
  if (fmt == "md") return static_cast<bool>(renderers.markdown);
  if (fmt == "html") return static_cast<bool>(renderers.html);
  if (fmt == "txt") return static_cast<bool>(renderers.text);
  return static_cast<bool>(renderers.pdf);
}

struct RecoveredDocument {
  const std::string& file_title;
  const std::string& url;
  std::string ts;     // YYYY-MM-DD HH:MM:SS, for the documents
  std::string stamp;  // YYYYMMDD_HHMMSS, for the file names
  const std::vector<Message>& messages;
};

// One format: true when its file was written.
bool write_format(const OutputContext& ctx, const std::string& fmt, const fs::path& folder,
                  const RecoveredDocument& doc, const RecoveryLogFn& log) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    report(log, "recovery dir create failed",
           {{"error", ec.message()}, {"format", fmt}, {"path", path_to_utf8(folder)}});
    return false;
  }
  const std::string basename = doc.file_title + "_" + doc.stamp;
  try {
    return write_output_format(ctx, fmt, folder, basename, doc.file_title, doc.url, doc.ts, doc.messages, std::nullopt,
                               false, {}, RECOVERY_MAX_FILE_NUMBER)
        .has_value();
  } catch (...) {
    report(log, "recovery render failed",
           {{"error", current_exception_message()},
            {"format", fmt},
            {"path", path_to_utf8(folder / utf8_to_path(basename + "." + fmt))}});
    return false;
  }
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

void install_recovery_callbacks(RecoverySaveFn save_fn, RecoveryLogFn log_fn) {
  std::lock_guard lock(operations().mutex);
  operations().callbacks = RecoveryCallbacks{std::move(save_fn), std::move(log_fn)};
}

RecoveryCallbacks installed_recovery_callbacks() {
  std::lock_guard lock(operations().mutex);
  return operations().callbacks;
}

std::string buffer_conversation_id(const fs::path& buffer_path) {
  std::string name = path_to_utf8(buffer_path.filename());
  if (ends_with(name, ".jsonl")) name.resize(name.size() - 6);
  const std::vector<std::string> pieces = split(name, '_');
  if (pieces.size() < 3 || trim(pieces[2]).empty()) return "unknown";
  return pieces[2];
}

std::vector<Message> messages_from_buffer_records(const std::vector<Json>& records) {
  std::vector<Message> messages;
  for (const Json& record : records)
    if (!is_meta_record(record)) messages.push_back(message_from_buffer_record(record));
  return messages;
}

RecoverySaveFn make_recovery_save_fn(RendererSet renderers, TitleSanitizer sanitize_title, fs::path default_save_dir,
                                     RecoveryLogFn log) {
  return [renderers = std::move(renderers), sanitize_title = std::move(sanitize_title),
          default_save_dir = std::move(default_save_dir),
          log = std::move(log)](const std::string& conversation_id, const std::string& title, const std::string& url,
                                const std::vector<Message>& messages) {
    if (messages.empty()) return false;
    const Json settings = settings_or_empty();
    std::string file_title = sanitize_title ? sanitize_title(title, "") : trim(title);
    if (file_title.empty()) file_title = "recovered_" + conversation_id;
    const auto now = wall_clock_now();
    const RecoveredDocument doc{file_title, url, local_display_time(now), local_file_stamp(now), messages};

    OutputContext ctx;
    ctx.renderers = renderers;
    ctx.have_pdf = static_cast<bool>(renderers.pdf);
    ctx.load_settings = [settings] { return settings; };
    ctx.edition_name = "recovery";
    const fs::path base = base_folder(settings, default_save_dir);
    bool written = false;
    for (const std::string& fmt : recovery_formats(settings)) {
      if (!has_renderer(renderers, fmt)) continue;
      const fs::path folder = output_dir_for(fmt, base, false, std::nullopt, false, false, settings);
      written = write_format(ctx, fmt, folder, doc, log) || written;
    }
    return written;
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
    counts.purged = purge_expired(*manager, settings);
    // While the feature is off an old buffer never holds up the start.
    if (!read_bool_setting(settings, "CRASH_BUFFER_ENABLED").value_or(false)) return counts;
    if (manager->scan_orphans().empty()) return counts;
    offer_and_apply(*manager, parent, save_fn, log_fn, counts);
  } catch (...) {
    report(log_fn, "startup recovery failed", {{"error", current_exception_message()}});
  }
  return counts;
}

RecoveryCounts run_recovery_now(const std::string& edition, void* parent, const RecoverySaveFn& save_fn,
                                const RecoveryLogFn& log_fn) {
  RecoveryCounts counts;
  try {
    auto manager = build_manager(edition, log_fn);
    if (!manager) return counts;
    if (manager->scan_orphans().empty()) {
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
