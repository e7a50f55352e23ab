/*
 * Remembers which conversations were saved under which save root, in one JSON store shared by all
 * roots. load_ledger takes a snapshot of one root, ledger_has and ledger_record work on that
 * snapshot, and save_ledger merges the changed records back into the store. Merging re-reads the
 * store under a mutex, so records written since the snapshot are kept. LedgerClaim separately
 * marks a conversation as in progress within this process.
 */
#include "core/import/import_ledger.h"

#include <algorithm>
#include <mutex>

#include "common/file_io.h"
#include "common/path_text.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/import/vendor_reader.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"
#include "platform/process_info.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreName = "import_index.json";
constexpr const char* kLegacyName = ".quillet_import_index.json";
constexpr int kVersion = 2;

// Guards reading and rewriting the store among the threads of this process. It is not recursive,
// so a holder must not call save_ledger or load_ledger.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// Reads leniently: a field of the wrong type keeps its default and an entry that is no object is
// skipped, so one odd record does not cost the others.
LedgerRecords records_of(const RawJson& object) {
  LedgerRecords out;
  if (!object.is_object()) return out;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_object()) continue;
    LedgerRecord r;
    if (auto it = value.find("base"); it != value.end() && it->is_string()) r.base = it->get<std::string>();
    if (auto it = value.find("saved_at"); it != value.end() && it->is_string()) r.saved_at = it->get<std::string>();
    if (auto it = value.find("paths"); it != value.end() && it->is_array())
      for (const RawJson& p : *it)
        if (p.is_string()) r.paths.push_back(p.get<std::string>());
    // `known_turns` is looked at only beside a valid `captured_turns`; alone it is ignored.
    if (auto it = value.find("captured_turns"); it != value.end() && it->is_number_integer()) {
      r.turns = LedgerTurns{it->get<int>(), std::nullopt};
      if (auto known = value.find("known_turns"); known != value.end() && known->is_number_integer())
        r.turns->known = known->get<int>();
    }
    out[key] = std::move(r);
  }
  return out;
}

RawJson to_raw(const LedgerRecords& records) {
  RawJson out = RawJson::object();
  for (const auto& [key, r] : records) {
    out[key] = RawJson{{"base", r.base}, {"saved_at", r.saved_at}, {"paths", r.paths}};
    if (r.turns) {
      out[key]["captured_turns"] = r.turns->captured;
      if (r.turns->known) out[key]["known_turns"] = *r.turns->known;
    }
  }
  return out;
}

// `absent` and `broken` are kept apart because only a broken store has to be moved aside before a
// new one is written.
enum class StoreState { absent, readable, broken };

/// The whole store: every root's records.
StoreState read_store(const fs::path& path, std::map<std::string, LedgerRecords>& roots) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return StoreState::absent;
  auto text = read_file(path);
  if (!text) return StoreState::broken;
  auto parsed = parse_outside_json(*text);
  if (!parsed || !parsed->is_object()) return StoreState::broken;
  // An object without "roots" is readable but empty, so it is not set aside.
  auto it = parsed->find("roots");
  if (it == parsed->end() || !it->is_object()) return StoreState::readable;
  for (const auto& [key, value] : it->items()) roots[key] = records_of(value);
  return StoreState::readable;
}

/// `into` with the paths of `stored` it lacks appended after its own.
void join_paths(LedgerRecord& into, const LedgerRecord& stored) {
  for (const std::string& p : stored.paths)
    if (std::find(into.paths.begin(), into.paths.end(), p) == into.paths.end()) into.paths.push_back(p);
}

// The caller holds store_mutex. Only the keys in `changed` are replaced: if the snapshot held A
// and B, this run recorded C and another stored D meanwhile, the result holds A, B, C and D.
bool write_store_locked(const fs::path& path, const std::string& root_key, const LedgerRecords& records,
                        const std::set<std::string>& changed) {
  std::map<std::string, LedgerRecords> roots;
  if (read_store(path, roots) == StoreState::broken) {
    // Keep what could not be read for a person to look at; a fresh store starts beside it.
    const fs::path aside = path.parent_path() / ("import_index.broken-" + local_file_stamp() + ".json");
    std::string error;
    if (!rename_no_replace(path, aside, &error))
      log_warning("import ledger unreadable and not set aside", {{"error", error}});
    else
      log_warning("import ledger unreadable, kept aside", {{"path", path_to_utf8(aside)}});
  }
  LedgerRecords& mine = roots[root_key];
  for (const std::string& key : changed) {
    auto it = records.find(key);
    if (it == records.end()) continue;
    // The snapshot's base, time and turns win, but paths are joined, so files another run recorded
    // are not forgotten.
    LedgerRecord merged = it->second;
    if (auto stored = mine.find(key); stored != mine.end()) join_paths(merged, stored->second);
    mine[key] = std::move(merged);
  }
  RawJson doc{{"version", kVersion}, {"roots", RawJson::object()}};
  for (const auto& [key, recs] : roots) doc["roots"][key] = to_raw(recs);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string error;
  // Invalid UTF-8 is replaced, since dump would throw on it by default. The process id in the
  // temporary name keeps two processes from sharing one temporary file.
  if (!write_file_atomic(path, doc.dump(1, ' ', false, RawJson::error_handler_t::replace) + "\n", &error,
                         "import_index." + std::to_string(platform::process_id()) + ".tmp")) {
    log_warning("import ledger not written", {{"error", error}});
    return false;
  }
  return true;
}

// Gathers the names that ledger_has needs for records without paths. An error while walking ends
// the scan quietly with what was found so far.
void collect_present_stems(const fs::path& root, std::set<std::string>& stems) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = ascii_lower(path_to_utf8(it->path().extension()));
    if (ext == ".pdf" || ext == ".html" || ext == ".txt" || ext == ".md") stems.insert(path_to_utf8(it->path().stem()));
  }
}

std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& claims() {
  static std::set<std::string> s;
  return s;
}

}  // namespace

// Falls back to the temporary folder when the data folder is empty or asking for it throws.
fs::path ledger_store_path() {
  try {
    const fs::path dir = data_dir();
    if (!dir.empty()) return dir / kStoreName;
  } catch (...) {
  }
  return platform::temp_dir() / kStoreName;
}

// Gives one folder one key despite case, slashes or a trailing separator: "/Data/Saves/" becomes
// "/data/saves" if no links are involved. A lone "/" is kept.
std::string ledger_root_key(const fs::path& save_root) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(save_root, ec), ec);
  if (ec || resolved.empty()) resolved = save_root;
  std::string key = replace_all(path_to_utf8(resolved), "\\", "/");
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return ascii_lower(key);
}

// Only the vendor is lower-cased; the id keeps its case, so " ChatGPT" and "Ab1 " give
// "chatgpt:Ab1".
std::string ledger_record_key(const std::string& vendor, const std::string& conv_id) {
  return ascii_lower(trim(vendor)) + ":" + trim(conv_id);
}

ImportLedger load_ledger(const fs::path& save_root, std::optional<fs::path> store) {
  ImportLedger ledger;
  ledger.path = store ? *store : ledger_store_path();
  ledger.root_key = ledger_root_key(save_root);
  try {
    std::map<std::string, LedgerRecords> roots;
    {
      // Released at the end of this block, because save_ledger below locks the same mutex.
      std::lock_guard lock(store_mutex());
      read_store(ledger.path, roots);
    }
    ledger.entries = roots[ledger.root_key];
    const fs::path legacy = save_root / kLegacyName;
    if (auto text = read_file(legacy)) {
      if (auto parsed = parse_outside_json(*text)) {
        LedgerRecords old =
            parsed->is_object() ? records_of(parsed->value("entries", RawJson::object())) : LedgerRecords{};
        // Records already in the store win over the older file; only keys that were really added
        // are marked as changed.
        for (auto& [key, r] : old)
          if (ledger.entries.try_emplace(key, std::move(r)).second) ledger.changed.insert(key);
        // The old file is removed only once its records are in the store; after a failed save it
        // stays for the next load.
        if (save_ledger(ledger)) {
          std::error_code ec;
          fs::remove(legacy, ec);
        }
      }
    }
  } catch (...) {
    log_swallowed_exception("import ledger not loaded");
  }
  collect_present_stems(save_root, ledger.present_stems);
  return ledger;
}

bool ledger_has(const ImportLedger* ledger, const std::string& vendor, const std::string& conv_id) {
  if (!ledger || trim(conv_id).empty()) return false;
  auto it = ledger->entries.find(ledger_record_key(vendor, conv_id));
  if (it == ledger->entries.end()) return false;
  const LedgerRecord& r = it->second;
  // One remaining file is enough. When all recorded files are gone the answer is false, so a
  // deleted conversation can be imported again. Records without paths are judged by the file names
  // seen at load time.
  if (!r.paths.empty()) {
    std::error_code ec;
    return std::any_of(r.paths.begin(), r.paths.end(),
                       [&](const std::string& p) { return fs::exists(utf8_to_path(p), ec); });
  }
  return !r.base.empty() && ledger->present_stems.count(r.base) > 0;
}

// Changes the snapshot only; save_ledger must follow to keep it. Paths add up over repeated saves,
// while base and time are overwritten.
void ledger_record(ImportLedger* ledger, const std::string& vendor, const std::string& conv_id, const std::string& base,
                   const std::string& saved_at, const std::vector<fs::path>& paths) {
  if (!ledger || trim(conv_id).empty()) return;
  const std::string key = ledger_record_key(vendor, conv_id);
  ledger->changed.insert(key);
  LedgerRecord& r = ledger->entries[key];
  for (const fs::path& p : paths) {
    const std::string text = path_to_utf8(p);
    if (std::find(r.paths.begin(), r.paths.end(), text) == r.paths.end()) r.paths.push_back(text);
  }
  r.base = base;
  r.saved_at = saved_at;
}

// Picks up what was stored for one conversation since the snapshot. Values already in memory stay,
// empty ones are filled and paths are joined; the key is not marked as changed, as the store
// already has it.
void refresh_ledger_record(ImportLedger* ledger, const std::string& vendor, const std::string& conv_id) {
  if (!ledger || trim(conv_id).empty()) return;
  const std::string key = ledger_record_key(vendor, conv_id);
  std::map<std::string, LedgerRecords> roots;
  try {
    std::lock_guard lock(store_mutex());
    read_store(ledger->path, roots);
  } catch (...) {
    log_swallowed_exception("import ledger not read");
    return;
  }
  const LedgerRecords& stored = roots[ledger->root_key];
  auto it = stored.find(key);
  if (it == stored.end()) return;
  LedgerRecord& mine = ledger->entries[key];
  if (mine.base.empty()) mine.base = it->second.base;
  if (mine.saved_at.empty()) mine.saved_at = it->second.saved_at;
  join_paths(mine, it->second);
  // The folder was scanned at load time, so the name from a later save is added here without
  // another scan.
  ledger->present_stems.insert(it->second.base);
}

bool save_ledger(const ImportLedger& ledger) {
  try {
    std::lock_guard lock(store_mutex());
    return write_store_locked(ledger.path, ledger.root_key, ledger.entries, ledger.changed);
  } catch (...) {
    log_swallowed_exception("import ledger not written");
    return false;
  }
}

bool record_saved_conversation(const fs::path& save_root, const std::string& vendor, const std::string& conv_id,
                               const std::string& base, const std::vector<fs::path>& paths,
                               std::optional<fs::path> store, std::optional<LedgerTurns> turns) {
  if (trim(conv_id).empty()) return false;
  ImportLedger ledger = load_ledger(save_root, std::move(store));
  ledger_record(&ledger, vendor, conv_id, base, local_display_time(), paths);
  // ledger_record leaves the turns alone, so they are set here; an absent value clears those of an
  // earlier save.
  ledger.entries[ledger_record_key(vendor, conv_id)].turns = turns;
  return save_ledger(ledger);
}

// insert reports true only for the first holder of a key, so a second claim on the same
// conversation and root does not succeed while the first lives.
LedgerClaim::LedgerClaim(const std::string& root_key, const std::string& record_key)
    : key_(root_key + "\n" + record_key) {
  std::lock_guard lock(claims_mutex());
  claimed_ = claims().insert(key_).second;
}

LedgerClaim::~LedgerClaim() {
  // A claim that did not succeed must not erase the key, which belongs to another holder.
  if (!claimed_) return;
  std::lock_guard lock(claims_mutex());
  claims().erase(key_);
}

}  // namespace quillet
