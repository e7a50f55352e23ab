/*
 * Keeps an archive's openings, parsed data and a save root's ledger between requests, all guarded
 * by one mutex. A request calls open first and passes its lease to asset_index or conversation;
 * the lease's destructor hands the opening back for reuse. Each lease carries the generation it
 * was made in, and changing or closing the archive raises that number, so results from an earlier
 * archive stay out of the caches. Opening and parsing run outside the lock.
 */
#include "core/import/import_session.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

/// Openings kept for reuse: the page's conversation loads and its size measure may overlap.
constexpr std::size_t kIdleOpenings = 2;

}  // namespace

ImportSession::Lease::Lease(ImportSession* session, std::unique_ptr<ExportZip> zip, std::uint64_t generation)
    : session_(session), zip_(std::move(zip)), generation_(generation) {}

// A moved-from lease has a null zip_ and returns nothing. The session is held by raw pointer, so
// it must outlive its leases.
ImportSession::Lease::~Lease() {
  if (session_ && zip_) session_->give_back(std::move(zip_), generation_);
}

ImportSession::Lease ImportSession::open(const fs::path& path) {
  // With an error code, a missing file does not throw here; its failure surfaces when the archive
  // is opened below.
  std::error_code ec;
  Identity identity{path, fs::file_size(path, ec), fs::last_write_time(path, ec)};
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (archive_ != identity) {
      forget_archive_locked();
      archive_ = identity;
    }
    generation = generation_;
    if (!idle_.empty()) {
      std::unique_ptr<ExportZip> zip = std::move(idle_.back());
      idle_.pop_back();
      zip->restart_total_budget();
      return Lease(this, std::move(zip), generation);
    }
  }
  return Lease(this, std::make_unique<ExportZip>(path), generation);
}

// Closes idle openings only; one out on a lease stays open until that lease ends, and its old
// generation then keeps it from being stored.
void ImportSession::close_archive() {
  std::lock_guard lock(mutex_);
  forget_archive_locked();
}

void ImportSession::forget_archive_locked() {
  archive_.reset();
  ++generation_;
  idle_.clear();
  assets_.reset();
  conversation_.reset();
  conversation_id_.clear();
}

void ImportSession::give_back(std::unique_ptr<ExportZip> zip, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_ && idle_.size() < kIdleOpenings) idle_.push_back(std::move(zip));
}

std::shared_ptr<const AssetIndex> ImportSession::asset_index(Lease& lease, const VendorReader& reader) {
  {
    std::lock_guard lock(mutex_);
    if (assets_ && lease.generation_ == generation_) return assets_;
  }
  auto index = std::make_shared<const AssetIndex>(reader.build_asset_index(lease.zip()));
  std::lock_guard lock(mutex_);
  // The archive may have changed during the build: the caller still gets the index of its own
  // lease, but it is not cached.
  if (lease.generation_ == generation_) assets_ = index;
  return index;
}

std::shared_ptr<const RawJson> ImportSession::conversation(Lease& lease, const VendorReader& reader,
                                                           const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (conversation_ && conversation_id_ == id && lease.generation_ == generation_) return conversation_;
  }
  std::optional<RawJson> raw = reader.load_conversation(lease.zip(), id);
  if (!raw) return nullptr;
  auto shared = std::make_shared<const RawJson>(std::move(*raw));
  std::lock_guard lock(mutex_);
  if (lease.generation_ == generation_) {
    conversation_id_ = id;
    conversation_ = shared;
  }
  return shared;
}

ImportLedger ImportSession::ledger(const fs::path& save_root, const std::optional<fs::path>& store, bool reload) {
  {
    std::lock_guard lock(mutex_);
    if (!reload && ledger_ && ledger_->root_key == ledger_root_key(save_root) && ledger_store_ == store)
      return *ledger_;
  }
  ImportLedger loaded = load_ledger(save_root, store);
  std::lock_guard lock(mutex_);
  ledger_ = loaded;
  ledger_store_ = store;
  return loaded;
}

// Callers of ledger() hold copies, so a saved record has to be carried back into the held one; a
// ledger of another root is left alone.
void ImportSession::note_saved(const ImportLedger& saved, const std::string& vendor, const std::string& conv_id) {
  auto it = saved.entries.find(ledger_record_key(vendor, conv_id));
  if (it == saved.entries.end()) return;
  std::lock_guard lock(mutex_);
  if (!ledger_ || ledger_->root_key != saved.root_key) return;
  ledger_->entries[it->first] = it->second;
  ledger_->present_stems.insert(it->second.base);
}

}  // namespace quillet
