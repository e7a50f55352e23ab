#pragma once
// Archives dropped on the import page arrive in chunks (the browser gives the page a file's content,
// not its path) and are kept in a private folder of the user under server-made ids, within a cap on
// their number and total size, until the program ends or the daily sweep finds them stale.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillet {

inline constexpr std::size_t UPLOAD_CHUNK_SIZE = std::size_t{8} * 1024 * 1024;

/// @brief The dropped file's name made safe: the last path segment, without < > : " | ? * and controls,
/// dots and blanks stripped from the ends, "dropped" when nothing remains, at most 120 characters.
std::string clean_upload_name(std::string_view name);
/// @brief The name the person gave an archive: an uploaded file's name without the upload id in front.
std::string archive_display_name(const std::filesystem::path& archive);

/// @brief What the uploads of one program run may take at once.
struct UploadLimits {
  std::size_t max_files = 16;
  std::uint64_t max_total_bytes = 64ull << 30;
};

class UploadStore {
 public:
  enum class Status { ok, not_found, offset_mismatch, too_large, incomplete, too_many, failed };
  struct Outcome {
    Status status = Status::ok;
    std::string upload_id;
    std::uint64_t received = 0;
    std::filesystem::path path;
  };

  /// @param folder the upload folder: made private to the user when used, and refused when it is a link,
  /// belongs to someone else or is open to others.
  explicit UploadStore(std::filesystem::path folder, UploadLimits limits = {});
  /// @brief Deletes every upload of this store: they never outlive the program.
  ~UploadStore();
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;
  const std::filesystem::path& folder() const { return folder_; }

  /// @brief `too_many` when the files kept already reach the count cap, or the announced size would
  /// pass the total cap; `failed` when the folder cannot be made private.
  Outcome begin(std::string_view name, std::uint64_t expected_size);
  /// @brief Appends a chunk; `offset`, when given, must equal the bytes received so far.
  Outcome chunk(const std::string& id, std::optional<std::uint64_t> offset, std::string_view bytes);
  /// @brief Ends the upload: its file's path, or `incomplete` (the file deleted) when the announced
  /// size was not reached.
  Outcome end(const std::string& id);
  /// @brief Deletes a finished upload of this store and frees its place under the caps (an archive the
  /// program refused to read is of no further use). Nothing for any other path or an upload in progress.
  void discard(const std::filesystem::path& path);
  /// @brief Deletes files and folders in the upload folder last changed longer ago than `age`, and any
  /// link found there (never what it points to). Nothing when the folder is not a private one.
  void sweep_stale(std::chrono::seconds age) const;

 private:
  struct Upload {
    std::filesystem::path path;
    std::uint64_t expected_size = 0;
    std::uint64_t received = 0;
  };
  std::uint64_t kept_bytes_locked() const;

  std::filesystem::path folder_;
  UploadLimits limits_;
  std::mutex mutex_;
  std::map<std::string, Upload> uploads_;                // in progress
  std::map<std::filesystem::path, std::uint64_t> kept_;  // every file made, with its size or announced size
};

}  // namespace quillet
