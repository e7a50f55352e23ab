#pragma once
// The import ledger: per save root, which conversations have been saved (by conversation id, not by
// file name), shared by imports and normal saves so that neither saves a conversation twice by accident.
// The store is replaced atomically under one process-wide lock; a store that cannot be read is kept
// aside under another name, never silently replaced.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillet {

/// @brief How many turns a save captured of those the page had loaded (absent: not known).
struct LedgerTurns {
  int captured = 0;
  std::optional<int> known;
};

struct LedgerRecord {
  std::string base;
  std::string saved_at;  // local "%Y-%m-%d %H:%M:%S"
  std::vector<std::string> paths;
  std::optional<LedgerTurns> turns;  // "captured_turns" and "known_turns" in the store
};
using LedgerRecords = std::map<std::string, LedgerRecord>;

struct ImportLedger {
  std::filesystem::path path;  // the store file
  std::string root_key;
  LedgerRecords entries;  // this root's records
  std::set<std::string> present_stems;
  std::set<std::string> changed;  // keys recorded since loading: the records `save_ledger` writes
};

/// @brief `import_index.json` in the data folder (the temporary folder when there is none).
std::filesystem::path ledger_store_path();
/// @brief Absolute, resolved, "/" separators, no trailing "/", lower-cased.
std::string ledger_root_key(const std::filesystem::path& save_root);
/// @brief "vendor:id" with the vendor trimmed and lower-cased and the id trimmed.
std::string ledger_record_key(const std::string& vendor, const std::string& conv_id);

/// @brief Never fails: an absent or unreadable store gives an empty ledger. Merges (and deletes) a
/// legacy `.quillet_import_index.json` in the save root.
ImportLedger load_ledger(const std::filesystem::path& save_root,
                         std::optional<std::filesystem::path> store = std::nullopt);
bool ledger_has(const ImportLedger* ledger, const std::string& vendor, const std::string& conv_id);
void ledger_record(ImportLedger* ledger, const std::string& vendor, const std::string& conv_id, const std::string& base,
                   const std::string& saved_at, const std::vector<std::filesystem::path>& paths);
/// @brief Takes the stored record of one conversation into the ledger, so a ledger loaded earlier
/// knows a save made since (by another request or a normal save) before it decides on its own.
void refresh_ledger_record(ImportLedger* ledger, const std::string& vendor, const std::string& conv_id);
/// @brief Re-reads the store under the lock, lays the records changed in this ledger over it (a
/// record's paths joined with the paths stored meanwhile, never dropped) and replaces it atomically.
/// False (logged) when it could not be written.
bool save_ledger(const ImportLedger& ledger);
/// @brief Load, record with the current local time, save. Nothing happens with an empty id.
bool record_saved_conversation(const std::filesystem::path& save_root, const std::string& vendor,
                               const std::string& conv_id, const std::string& base,
                               const std::vector<std::filesystem::path>& paths,
                               std::optional<std::filesystem::path> store = std::nullopt,
                               std::optional<LedgerTurns> turns = std::nullopt);

/// @brief While alive, marks one conversation of one save root as being saved in this process, so a
/// second save of it at the same time is refused (`claimed` false).
class LedgerClaim {
 public:
  LedgerClaim(const std::string& root_key, const std::string& record_key);
  ~LedgerClaim();
  LedgerClaim(const LedgerClaim&) = delete;
  LedgerClaim& operator=(const LedgerClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  std::string key_;
  bool claimed_ = false;
};

}  // namespace quillet
