#pragma once
// Archives dropped on the import page arrive in chunks (the browser gives the page a file's content,
// not its path) and are kept in a private temporary folder under server-made ids.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillet {

inline constexpr std::size_t UPLOAD_CHUNK_SIZE = 8 * 1024 * 1024;

/// @brief The dropped file's name made safe: the last path segment, without < > : " | ? * and controls,
/// dots and blanks stripped from the ends, "dropped" when nothing remains, at most 120 characters.
std::string clean_upload_name(std::string_view name);

class UploadStore {
 public:
  enum class Status { ok, not_found, offset_mismatch, too_large, incomplete, failed };
  struct Outcome {
    Status status = Status::ok;
    std::string upload_id;
    std::uint64_t received = 0;
    std::filesystem::path path;
  };

  /// @param folder the temporary upload folder (made private to the user when used).
  explicit UploadStore(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }

  Outcome begin(std::string_view name, std::uint64_t expected_size);
  /// @brief Appends a chunk; `offset`, when given, must equal the bytes received so far.
  Outcome chunk(const std::string& id, std::optional<std::uint64_t> offset, std::string_view bytes);
  /// @brief Ends the upload: its file's path, or `incomplete` (the file deleted) when the announced
  /// size was not reached.
  Outcome end(const std::string& id);
  /// @brief Deletes files and folders in the upload folder last changed longer ago than `age`.
  void sweep_stale(std::chrono::seconds age) const;

 private:
  struct Upload {
    std::filesystem::path path;
    std::uint64_t expected_size = 0;
    std::uint64_t received = 0;
  };
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, Upload> uploads_;
};

}  // namespace quillet
