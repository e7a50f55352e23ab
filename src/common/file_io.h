#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// @brief Whole file as bytes; absent when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);
/// @brief Whole file as bytes when it is a regular file (after links) of at most `max_bytes`; absent
/// for anything else. Opened without waiting, so a FIFO or device put in a file's place can neither
/// hang the reader nor feed it endless bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

/// @brief Writes `data` to a temporary file beside `path`, flushes it to disk, renames it over
/// `path` and flushes the folder, so a reader sees the old or the new file, never a mix.
/// `temp_name` names the temporary file (in the same folder); empty means "<name>.tmp".
/// `mode` is the permission of the new file on POSIX (0600 for secrets).
/// On failure the target is untouched, `error` (if given) says why, and false is returned.
bool write_file_atomic(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                       const std::string& temp_name = {}, unsigned mode = 0644);

enum class ExclusiveResult { created, exists, failed };

/// @brief Creates `path` only when no file of that name exists (O_EXCL) and writes `data`.
/// A partial write removes the file again, so a failure never leaves a truncated file behind.
ExclusiveResult create_file_exclusive(const std::filesystem::path& path, std::string_view data,
                                      std::string* error = nullptr, unsigned mode = 0644);

/// @brief Hands out the writer of one file; the producer calls it once per chunk and answers false
/// when its own source failed.
using ChunkWriter = std::function<bool(std::string_view chunk)>;
/// @brief Like `create_file_exclusive`, with the content streamed by `produce` a chunk at a time, so a
/// large file never sits in memory whole. A producer or write failure removes the file again.
ExclusiveResult create_file_exclusive_streamed(const std::filesystem::path& path,
                                               const std::function<bool(const ChunkWriter& write)>& produce,
                                               std::string* error = nullptr, unsigned mode = 0644);

/// @brief Appends `lines` (complete lines, each ended by a line feed) to the existing file
/// `path`, flushes them to the disk and closes the file. When the file ends in an unterminated
/// line (a write cut short earlier), a line feed goes first so the new lines stay readable.
/// On failure the file is cut back to its former length, so no half line is left behind, and
/// false is returned with `error` (if given) saying why.
bool append_lines_durable(const std::filesystem::path& path, std::string_view lines, std::string* error = nullptr);

/// @brief Renames a file or folder only when nothing exists under the new name yet; never
/// replaces an existing entry. False with `error` (if given) on failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string* error = nullptr);

/// @brief Flushes a folder's entries (after a rename) on POSIX; no-op elsewhere.
void fsync_dir(const std::filesystem::path& dir);

/// @brief The text of the last OS error (errno) as a short English phrase.
std::string last_os_error_text();

}  // namespace quillet
