#pragma once
// What the import page works on between its requests: the archive, kept open, with its asset index and
// the conversation loaded last, and the ledger of the save root. Loading a conversation and then saving
// it opens the archive once and parses the conversation's JSON once; the ledger is read from disk once
// per save root instead of once per conversation.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/import/export_archive.h"
#include "core/import/import_ledger.h"
#include "core/import/vendor_reader.h"

namespace quillet {

class ImportSession {
 public:
  /// @brief One request's use of the open archive; other requests meanwhile use another opening.
  class Lease {
   public:
    ~Lease();
    Lease(Lease&&) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ExportZip& zip() { return *zip_; }

   private:
    friend class ImportSession;
    Lease(ImportSession* session, std::unique_ptr<ExportZip> zip, std::uint64_t generation);
    ImportSession* session_;
    std::unique_ptr<ExportZip> zip_;
    std::uint64_t generation_;
  };

  /// @brief The archive at `path`, opened when it is not the archive held (or when it changed on disk).
  /// Throws ExportError as opening does.
  Lease open(const std::filesystem::path& path);
  /// @brief Lets the archive go (at the end of a run, when the page closes): a file held open cannot
  /// be moved or deleted on Windows. The next request opens it again.
  void close_archive();
  /// @brief The archive's asset index, built once per archive.
  std::shared_ptr<const AssetIndex> asset_index(Lease& lease, const VendorReader& reader);
  /// @brief The raw conversation `id`, parsed once: the last one asked for is kept. Null when the
  /// archive has no such conversation.
  std::shared_ptr<const RawJson> conversation(Lease& lease, const VendorReader& reader, const std::string& id);

  /// @brief The ledger of `save_root`, read from disk when another root's was held or `reload`.
  ImportLedger ledger(const std::filesystem::path& save_root, const std::optional<std::filesystem::path>& store,
                      bool reload = false);
  /// @brief Takes a conversation's record as a save wrote it into the ledger held.
  void note_saved(const ImportLedger& saved, const std::string& vendor, const std::string& conv_id);

 private:
  struct Identity {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    bool operator==(const Identity&) const = default;
  };
  void give_back(std::unique_ptr<ExportZip> zip, std::uint64_t generation);
  void forget_archive_locked();

  std::mutex mutex_;
  std::optional<Identity> archive_;
  std::uint64_t generation_ = 0;  // counts archive changes; an opening of an earlier one is not kept
  std::vector<std::unique_ptr<ExportZip>> idle_;
  std::shared_ptr<const AssetIndex> assets_;
  std::string conversation_id_;
  std::shared_ptr<const RawJson> conversation_;
  std::optional<ImportLedger> ledger_;
  std::optional<std::filesystem::path> ledger_store_;
};

}  // namespace quillet
