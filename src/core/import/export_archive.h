#pragma once
// The only place that touches an export archive: recognises which service it comes from, lists its
// members under readable names and reads single members on demand, never the whole archive at once.
// Every byte inflated is counted as it is produced, so a member whose declared size lies, a zip bomb
// or members that share their data end with an ExportError instead of exhausting memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

/// @brief `takeout`: the activity-page export (Google Takeout); its wire value is the one its reader registers.
enum class ExportKind { chatgpt, claude, takeout, unknown };

/// @brief "chatgpt", "claude", the registered value of `takeout` ("takeout" until one is registered), "unknown".
std::string export_kind_value(ExportKind kind);
/// @brief The kind of a wire value; absent for anything else.
std::optional<ExportKind> export_kind_from_value(std::string_view value);

/// @brief Why an archive or a member could not be read; `code` is the wire error code.
class ExportError : public std::runtime_error {
 public:
  ExportError(std::string code, const std::string& detail);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

/// @brief Limits of one opened archive. The defaults fit real exports (a few hundred MB) with room.
struct ExportLimits {
  std::size_t max_members = 200'000;
  std::size_t max_name_bytes = 1024;
  std::uint64_t max_member_bytes = 1ull << 30;  // inflated, per member
  std::uint64_t max_total_bytes = 8ull << 30;   // inflated, over every read of one opening
};

struct ExportEntry {
  std::uint64_t index = 0;  // position in the archive's central directory
  std::string raw_name;     // as stored
  std::string name;         // decoded display name (UTF-8)
  std::uint64_t size = 0;   // declared uncompressed size
  std::string basename() const;
};

/// @brief Display name of a stored member name: unchanged when the archive marks it UTF-8 (or it is
/// ASCII), else the bytes read as code page 932 (Japanese Windows), else as code page 437.
/// `cp437_name` is the name decoded as code page 437 (what a strict reader reports).
std::string decode_member_name(std::string_view raw_name, std::string_view cp437_name);

class ExportZip {
 public:
  /// @brief Opens with the consistency check and builds the entry list. Throws ExportError:
  /// `zip_not_found`, `not_a_zip`, `archive_inconsistent`, `too_many_members`, `member_name_too_long`.
  explicit ExportZip(const std::filesystem::path& path, ExportLimits limits = {});
  ~ExportZip();
  ExportZip(const ExportZip&) = delete;
  ExportZip& operator=(const ExportZip&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::vector<ExportEntry>& entries() const { return entries_; }
  std::set<std::string> basenames() const;
  ExportKind kind() const;

  /// @brief The member's bytes, whole. Throws ExportError: `member_not_found`, `member_too_large`,
  /// `archive_too_large` (the opening's total), `member_size_mismatch`, `member_corrupt`.
  std::string read(const ExportEntry& entry);
  std::string read(std::string_view raw_name);
  /// @brief Like `read`, refused with `member_too_large` as soon as the member declares or inflates to
  /// more than `max_bytes`: pictures and attachments are read through this, never whole on trust.
  std::string read_capped(const ExportEntry& entry, std::uint64_t max_bytes);
  /// @brief Hands the member to `sink` a chunk at a time (the opening's limits apply); `sink` answers
  /// false to stop. Throws like `read`.
  void stream(const ExportEntry& entry, const std::function<bool(std::string_view)>& sink);
  /// @brief Like `read`, decoded as UTF-8 with undecodable bytes replaced.
  std::string read_text(const ExportEntry& entry);
  /// @brief At most the first `count` bytes (still counted); never throws, empty on failure.
  std::string read_head(const ExportEntry& entry, std::size_t count);
  /// @brief Entries in archive order whose basename matches every given criterion.
  std::vector<const ExportEntry*> find(std::optional<std::string_view> basename,
                                       std::optional<std::string_view> prefix = std::nullopt,
                                       std::optional<std::string_view> suffix = std::nullopt) const;
  const ExportEntry* entry_by_raw_name(std::string_view raw_name) const;
  /// @brief Starts the opening's total of inflated bytes anew: an opening kept for several requests
  /// gives each of them the whole budget.
  void restart_total_budget() { produced_total_ = 0; }

 private:
  void read_member(const ExportEntry& entry, std::uint64_t cap, const std::function<bool(std::string_view)>& sink,
                   std::uint64_t max_bytes = UINT64_MAX);

  struct Handle;
  std::filesystem::path path_;
  ExportLimits limits_;
  std::unique_ptr<Handle> handle_;
  std::vector<ExportEntry> entries_;
  std::uint64_t produced_total_ = 0;
};

/// @brief The kind of an entry list (first matching rule wins).
ExportKind detect_kind(const std::vector<ExportEntry>& entries);

/// @brief The key of an image or file reference: the part after the last "/", without ".dat",
/// "file-" turned into "file_".
std::string normalize_asset_id(std::string_view reference);

struct AssetIndex {
  std::map<std::string, ExportEntry> by_id;
  std::map<std::string, std::string> original_names;  // member basename -> original file name
};
/// @brief The member of a reference and its recorded original name; both absent for an unknown id.
std::pair<const ExportEntry*, std::optional<std::string>> resolve_asset(const AssetIndex& index,
                                                                        std::string_view reference);

/// @brief The attachment sub-folder of the save root ("添付ファイル" unless a translation says otherwise).
std::string files_folder_name();

/// @brief A member-derived name cleaned for writing inside the attachment folder: forbidden characters
/// (separators, drive colons, controls, NUL) replaced by "_", dots, underscores and blanks stripped from
/// the ends, reserved device names prefixed with "_", cut to `max_chars`; `fallback` when nothing remains.
std::string safe_attachment_name(std::string_view name, std::string_view fallback = "file",
                                 std::size_t max_chars = 120);

/// @brief The file name a member is written under: `safe_attachment_name`, and for a page or a drawing
/// a browser would run (".htm", ".html", ".xhtml", ".shtml", ".svg", ".mht", ".mhtml") ".txt" added, so
/// opening it shows its text instead of running its script beside the saved conversations.
std::string attachment_file_name(std::string_view name);

/// @brief Outcome of writing one member into a folder.
enum class MemberWrite { written, existed, too_large, failed };
/// @brief Writes the member as `folder / attachment_file_name(name)`, created exclusively (an existing
/// file is never replaced, a partial file never left), streamed a chunk at a time. Creates the folder.
/// When a file of that name holds other bytes (another conversation's attachment of the same name), the
/// member goes to the first free "name (2).ext", "name (3).ext", …; a file with the member's own bytes
/// is `existed`. `written_path` receives the file that holds the member. A member over the opening's
/// member limit is `too_large` and leaves nothing behind.
MemberWrite write_member_file(ExportZip& zip, const ExportEntry& entry, const std::filesystem::path& folder,
                              std::string_view name, std::filesystem::path* written_path = nullptr);

}  // namespace quillet
