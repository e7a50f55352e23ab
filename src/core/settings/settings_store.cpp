/*
 * Reads, corrects, changes and writes the user's settings, which are kept as one JSON object in a
 * file and not cached between calls. A change runs through load, per-key normalising, validation
 * and save under one write lock, and the change actions follow after the lock is released. A file
 * that exists but cannot be read is renamed before a save can replace it, and its new path waits
 * in shared state until it is asked for. Start-up migration has to run before other readers, since
 * ordinary loads correct old values in memory only. Separate mutexes guard the file, the hook
 * table and the set-aside path.
 */
#include "core/settings/settings_store.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/env.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/registry/invalid_chars.h"
#include "core/settings/settings_internal.h"
#include "core/settings/settings_schema.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTitleSeparatorMax = 16;

fs::path settings_file() { return data_dir() / "settings.json"; }

// The mutex and the table are function-local statics, built on first use, so a hook can be
// registered at any point of start-up without depending on initialisation order between files.
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, SettingsChangeHook, std::less<>>& hooks() {
  static std::map<std::string, SettingsChangeHook, std::less<>> table;
  return table;
}

/// Old releases wrote separators that made folders out of file names.
bool replace_legacy_values(Json& document) {
  bool changed = false;
  if (document.contains("TITLE_SEPARATOR")) {
    Json& sep = document["TITLE_SEPARATOR"];
    // Only a separator that is exactly one slash is replaced here. A longer one such as " / "
    // passes through and gets the full-width slash from normalize_title_separator.
    if (sep == "/" || sep == "／") {
      sep = "_";
      changed = true;
    }
  }
  if (document.contains("DATE_FORMAT") && document["DATE_FORMAT"] == "%Y/%m/%d") {
    document["DATE_FORMAT"] = "%Y_%m_%d";
    changed = true;
  }
  return changed;
}

// Missing and null keys get the default; false, 0 and "" are real choices and stay. Keys outside
// the schema are left untouched.
void fill_defaults(Json& document) {
  for (const SettingDefinition& setting : SETTINGS_SCHEMA) {
    auto it = document.find(setting.key);
    if (it == document.end()) {
      document[setting.key] = setting.default_value;
    } else if (it->is_null()) {
      *it = setting.default_value;
    }
  }
}

// The file is already saved when this runs, so a failing action is only logged and the remaining
// keys still get theirs. The document must hold every changed key, because indexing a const
// document does not insert a missing one.
void run_change_actions(const Json& document, const std::vector<std::string>& changed) {
  for (const std::string& key : changed) {
    const SettingDefinition* setting = find_setting(key);
    if (!setting || !setting->immediate_apply()) continue;
    try {
      setting->on_change(key, document[key]);
    } catch (const std::exception& e) {
      std::cerr << "[WARN] on_change(" << key << ") failed: " << e.what() << std::endl;
      log_warning("Settings change action failed", {{"key", key}, {"error", e.what()}});
    } catch (...) {
      std::cerr << "[WARN] on_change(" << key << ") failed: unknown error" << std::endl;
      log_warning("Settings change action failed", {{"key", key}});
    }
  }
}

// Separate from the write mutex, so take_settings_set_aside never waits for a save in progress.
std::mutex& set_aside_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& pending_set_aside() {
  static std::optional<fs::path> path;
  return path;
}

// symlink_status looks at the link itself, so a link whose target is gone still counts as present
// and is not overwritten. Valid JSON that is not an object, such as a list, also counts as
// unreadable.
bool unreadable_file_present(const fs::path& file) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(file, ec));
  return present && !settings_detail::read_json_object(file);
}

/// A settings file that cannot be read is renamed, never replaced: the person may want it back.
/// Answers false when it is there and could not be moved. Called with the write lock held.
bool set_aside_if_unreadable(const fs::path& file) {
  if (!unreadable_file_present(file)) return true;
  // The new name stays in the same folder, so the rename does not have to cross to another volume.
  const fs::path aside = file.parent_path() / ("settings.unreadable-" + local_file_stamp() + ".json");
  std::string error;
  if (!rename_no_replace(file, aside, &error)) {
    log_warning("Settings file unreadable and not set aside", {{"path", file.string()}, {"error", error}});
    return false;
  }
  log_warning("Settings file unreadable, kept aside; the defaults apply", {{"path", aside.string()}});
  std::lock_guard lock(set_aside_mutex());
  pending_set_aside() = aside;
  return true;
}

/// Values of old releases and forbidden separators, corrected in the document. True when any changed.
bool correct_stored_values(Json& document) {
  bool changed = replace_legacy_values(document);
  // A stored separator that is not text becomes text: the number 5 turns into "5", which differs
  // in type and so counts as a change. A stored null becomes "" here, before fill_defaults could
  // give it the default.
  if (document.contains("TITLE_SEPARATOR")) {
    const std::string separator = normalize_title_separator(document["TITLE_SEPARATOR"]);
    if (document["TITLE_SEPARATOR"] != separator) {
      document["TITLE_SEPARATOR"] = separator;
      changed = true;
    }
  }
  return changed;
}

// An environment entry is a NUL-terminated NAME=value text, so a name with either character, or an
// empty one, cannot be set.
bool valid_env_name(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

namespace settings_detail {

// Far above any real settings file; a link to a device or a huge file is not read.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{16} * 1024 * 1024;

// Recursive because migrate_settings_at_start and update_settings hold it while they call
// save_settings, which locks it again on the same thread.
std::recursive_mutex& write_mutex() {
  static std::recursive_mutex m;
  return m;
}

std::optional<Json> read_json_object(const fs::path& path) {
  const auto bytes = read_regular_file(path, kMaxSettingsFileBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  // Linear in the file's size whatever its shape; a file nested too deep counts as malformed.
  JsonReadResult parsed = read_json_bounded(*bytes);
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  return std::move(parsed.value);
}

std::string to_settings_json_text(const Json& document) {
  try {
    // The strict dump throws on malformed UTF-8. save_settings builds this text before the write
    // starts, so such a document leaves the old file as it was.
    return document.dump(2, ' ', /*ensure_ascii=*/false);
  } catch (const Json::exception& e) {
    throw SettingsError(std::string("settings hold text that is not valid UTF-8: ") + e.what());
  }
}

// Used for error messages, so malformed bytes are replaced instead of thrown on, and a string
// appears without quotes.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The hook is copied under the lock and called after it is released. The mutex is not recursive,
// so a hook that registers or removes a hook would otherwise deadlock.
void run_change_hook(const std::string& key, const Json& value) {
  SettingsChangeHook hook;
  {
    std::lock_guard lock(hooks_mutex());
    auto it = hooks().find(key);
    if (it == hooks().end()) return;
    hook = it->second;
  }
  hook(value);
}

}  // namespace settings_detail

std::string translate_fs_chars(std::string_view text) {
  // Entry i replaces character i of INVALID_PRINTABLE_CHARS, so both lists must keep the same
  // order; the assertion compares only their lengths. For example "a:b" becomes "a：b".
  static constexpr std::string_view kFullWidth[] = {"＼", "／", "：", "＊", "？", "＂", "＜", "＞", "｜"};
  static_assert(std::size(kFullWidth) == INVALID_PRINTABLE_CHARS.size());
  std::string out;
  out.reserve(text.size());
  // The nine characters are ASCII, and ASCII bytes never occur inside a multi-byte UTF-8 sequence.
  for (char c : text) {
    const auto pos = INVALID_PRINTABLE_CHARS.find(static_cast<char32_t>(static_cast<unsigned char>(c)));
    if (pos == std::u32string_view::npos) {
      out += c;
    } else {
      out += kFullWidth[pos];
    }
  }
  return out;
}

// Applying this to its own result changes nothing, so the separator can pass through here on
// update, on save and again on load. Null is handled first because settings_env_text would turn it
// into the word "null".
std::string normalize_title_separator(const Json& value) {
  if (value.is_null()) return "";
  return utf8_truncate(translate_fs_chars(settings_env_text(value)), kTitleSeparatorMax);
}

Json load_settings() {
  Json document = Json::object();
  try {
    document = settings_detail::read_json_object(settings_file()).value_or(Json::object());
  } catch (...) {
    log_swallowed_exception("settings file unreadable");
  }
  // This correction is not part of correct_stored_values, so an old shape of this key alone does
  // not make the start-up migration write. The tidied list reaches the file with the next save of
  // a loaded document.
  if (document.contains("OUTPUT_FORMAT")) {
    document["OUTPUT_FORMAT"] = normalize_output_format_for_read(document["OUTPUT_FORMAT"]);
  }
  correct_stored_values(document);  // in memory only: the start-up migration writes them once
  fill_defaults(document);
  return document;
}

void migrate_settings_at_start() {
  try {
    std::lock_guard lock(settings_detail::write_mutex());
    set_aside_if_unreadable(settings_file());
    migrate_legacy_settings_if_needed();
    std::optional<Json> stored = settings_detail::read_json_object(settings_file());
    // The raw document only tells whether a correction is needed. What gets written is
    // load_settings(), so defaults for missing keys go into the file as well.
    if (!stored || !correct_stored_values(*stored)) return;
    save_settings(load_settings());
    log_info("Settings of an older release corrected");
  } catch (...) {
    log_swallowed_exception("settings migration failed");
  }
}

std::optional<fs::path> take_settings_set_aside() {
  std::lock_guard lock(set_aside_mutex());
  // The path is emptied in the same locked step that reads it, so two callers cannot both receive
  // it.
  return std::exchange(pending_set_aside(), std::nullopt);
}

void save_settings(const Json& document) {
  std::lock_guard lock(settings_detail::write_mutex());
  try {
    if (!document.is_object()) throw SettingsError("the settings document is not a JSON object");
    const fs::path folder = data_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw SettingsError("cannot create the data folder " + folder.string() + ": " + ec.message());
    // Has to come before the write, which would otherwise replace the unreadable file and lose its
    // content.
    if (!set_aside_if_unreadable(folder / "settings.json"))
      throw SettingsError("the settings file cannot be read and could not be kept aside, so it is not replaced");
    Json copy = document;
    if (copy.contains("TITLE_SEPARATOR")) copy["TITLE_SEPARATOR"] = normalize_title_separator(copy["TITLE_SEPARATOR"]);
    std::string error;
    if (!write_file_atomic(folder / "settings.json", settings_detail::to_settings_json_text(copy), &error,
                           "settings.tmp")) {
      throw SettingsError("cannot write the settings file: " + error);
    }
  } catch (const std::exception& e) {
    std::cerr << "[ERROR] save_settings failed: " << e.what() << std::endl;
    log_warning("Settings not saved", {{"error", e.what()}});
    // SettingsError and its subclasses pass on unchanged; any other standard exception, such as a
    // failed allocation, is wrapped so callers need to catch only one family.
    if (dynamic_cast<const SettingsError*>(&e)) throw;
    throw SettingsError(e.what());
  }
}

// All or nothing: one invalid value throws before the save, so the valid changes beside it are
// dropped too. Keys outside the schema are skipped without an error.
Json update_settings(const Json& changes) {
  if (!changes.is_object()) throw SettingsValidationError("Settings changes must be a JSON object");
  Json document;
  std::vector<std::string> changed;
  {
    // Held from load to save. Otherwise two updates could start from the same document and the
    // later save would erase the earlier change.
    std::lock_guard lock(settings_detail::write_mutex());
    document = load_settings();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      const std::string& key = it.key();
      const SettingDefinition* setting = find_setting(key);
      if (!setting) continue;
      Json value = it.value();
      // Normalising precedes validation and comparison, so a list that differs from the stored one
      // only in case, spaces or repeats is accepted and counts as no change.
      if (key == "OUTPUT_FORMAT") value = normalize_output_format_for_update(value);
      if (key == "TITLE_SEPARATOR") value = normalize_title_separator(value);
      if (!setting->validator(value)) {
        throw SettingsValidationError("Invalid value for " + key + ": " + settings_detail::value_text(value));
      }
      if (document[key] != value) {
        document[key] = std::move(value);
        if (std::find(changed.begin(), changed.end(), key) == changed.end()) changed.push_back(key);
      }
    }
    // With nothing changed, the file is not rewritten and no action runs.
    if (changed.empty()) return document;
    save_settings(document);
  }
  // Outside the lock: actions reach hooks that may read settings or wait on other threads.
  run_change_actions(document, changed);
  return document;
}

std::optional<Json> apply_setting(const std::string& key, const Json& value) {
  Json changes = Json::object();
  changes[key] = value;
  const Json document = update_settings(changes);
  if (!KNOWN_KEYS.count(key)) return std::nullopt;
  // Gives the value after normalising, which can differ from the argument: a separator "a:b" comes
  // back as "a：b".
  return document[key];
}

std::string settings_env_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  // ["html", "pdf"] gives "html,pdf" and an empty list gives "", while a list with a non-string,
  // such as [1, 2], falls through to the JSON text "[1,2]".
  if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); })) {
    std::string joined;
    for (const Json& item : value) {
      if (!joined.empty()) joined += ',';
      joined += item.get<std::string>();
    }
    return joined;
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> mirror_settings_to_env(const Json& document) {
  std::vector<std::string> set_names;
  if (!document.is_object()) return set_names;
  for (auto it = document.begin(); it != document.end(); ++it) {
    const std::string& name = it.key();
    // Includes the file's keys outside the schema, as long as their names are usable. A variable
    // that is already set is neither overwritten nor listed in the result.
    if (it.value().is_null() || !valid_env_name(name) || get_env(name)) continue;
    if (set_env(name, settings_env_text(it.value()))) set_names.push_back(name);
  }
  return set_names;
}

std::vector<std::string> mirror_settings_to_env() { return mirror_settings_to_env(load_settings()); }

bool set_settings_change_hook(const std::string& key, SettingsChangeHook hook) {
  const SettingDefinition* setting = find_setting(key);
  // run_change_actions passes over keys without an action, so a hook on one of them is refused
  // rather than kept unused.
  if (!setting || !setting->immediate_apply()) return false;
  std::lock_guard lock(hooks_mutex());
  if (hook) {
    hooks()[key] = std::move(hook);
  } else {
    hooks().erase(key);
  }
  return true;
}

void install_settings_language_provider() {
  // The lambda captures nothing; each call costs a full read of the settings file and sees the
  // language saved last.
  set_persisted_language_provider([] { return setting_definition("LANGUAGE").read_text(load_settings()); });
}

}  // namespace quillet
