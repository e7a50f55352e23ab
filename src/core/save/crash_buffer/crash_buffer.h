#pragma once
// The crash buffer: during a realtime capture every snapshot is journaled to an append-only
// JSON-lines file (one per conversation, flushed to the disk after every write, pictures in a
// folder beside it), so that a capture survives a crash and can be recovered at the next start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "core/log/logger.h"
#include "core/model/message.h"

namespace quillet {

/// @brief The log calls a manager reports through (info and warning with named values).
struct BufferLogger {
  std::function<void(std::string_view, const LogContext&)> info;
  std::function<void(std::string_view, const LogContext&)> warning;
};

/// @brief The place of one record in a snapshot written as a whole.
struct BatchPosition {
  std::string batch_id;
  std::int64_t index = 0;
  std::int64_t size = 0;
};

/// @brief One open buffer. Made by `BufferManager::open`, used by one capture only, closed once.
class BufferHandle {
 public:
  const std::filesystem::path& path() const { return path_; }
  const std::string& conversation_id() const { return conversation_id_; }
  bool pending() const { return pending_; }
  const std::string& start_stamp() const { return start_stamp_; }
  /// @brief Sequence number of the last message record (0 before the first).
  std::int64_t last_seq() const { return last_seq_; }
  bool closed() const { return closed_; }
  const std::string& current_title() const { return current_title_; }
  std::uint64_t image_bytes() const { return image_bytes_; }
  /// @brief Restarts the synthetic message numbering, so that the same message at the same
  /// position of the next snapshot gets the same synthetic id.
  void reset_synthetic_counter() { synthetic_counter_ = 0; }

 private:
  friend class BufferManager;
  std::filesystem::path path_;
  std::string conversation_id_;
  bool pending_ = false;
  std::string start_stamp_;
  std::int64_t last_seq_ = 0;
  std::unordered_map<std::string, std::string> last_hash_by_id_;  // non-batch records only
  bool closed_ = false;
  std::int64_t synthetic_counter_ = 0;
  std::string current_title_;
  std::string current_url_;
  std::unordered_map<std::string, std::string> image_ref_by_key_;  // "" = could not be stored
  std::uint64_t image_bytes_ = 0;
  std::string last_batch_body_;  // the messages of the last batch written, to skip repeats
  // What a compaction keeps: the lines of the batch a restore would choose and of the latest.
  std::string chosen_batch_lines_;
  std::int64_t chosen_batch_size_ = 0;
  std::string latest_batch_lines_;
  std::string last_title_;  // last non-empty title and URL written, as a restore reads them
  std::string last_url_;
  bool loose_batch_records_ = false;  // batch records written one by one: never compacted
};

/// @brief One orphaned buffer file found by `scan_orphans`.
struct BufferInfo {
  std::filesystem::path path;
  std::string edition;
  std::string conversation_id;
  std::string start_stamp;  // as in the name, e.g. 2025-01-31T140509Z
  std::chrono::system_clock::time_point modified;
  bool pending = false;
};

/// @brief Opens, writes and closes crash buffers; scans, restores and purges orphans.
/// No operation throws; failures are logged and answered with false, absent or empty.
class BufferManager {
 public:
  static constexpr std::uint64_t max_image_bytes = 8ull * 1024 * 1024;
  static constexpr std::uint64_t max_image_bytes_per_handle = 256ull * 1024 * 1024;
  static constexpr std::uint64_t default_compaction_bytes = 16ull * 1024 * 1024;

  /// @brief An enabled manager makes sure the folder exists (owner-only) at once.
  BufferManager(const std::string& edition, std::filesystem::path folder, bool enabled = false,
                std::optional<int> auto_delete_days = std::nullopt, std::optional<BufferLogger> logger = std::nullopt);

  const std::string& edition() const { return edition_; }
  const std::filesystem::path& folder() const { return folder_; }
  bool enabled() const { return enabled_; }
  std::optional<int> auto_delete_days() const { return auto_delete_days_; }
  /// @brief Days must be above 0; anything else means "keep forever".
  void set_auto_delete_days(std::optional<int> days);
  /// @brief Journal size below which `write_batch` never compacts (default 16 MiB).
  void set_compaction_bytes(std::uint64_t bytes) { compaction_bytes_ = bytes; }

  /// @brief A new buffer for the conversation (a pending id when absent or unusable); absent
  /// when disabled or when the file cannot be created. Writes the first meta record when a
  /// title or URL is given.
  std::shared_ptr<BufferHandle> open(const std::optional<std::string>& conversation_id = std::nullopt,
                                     const std::optional<std::string>& title = std::nullopt,
                                     const std::optional<std::string>& url = std::nullopt);
  /// @brief Writes a meta record when title or URL changed; true when one was written.
  bool update_meta(BufferHandle* handle, std::string_view title, std::string_view url);
  /// @brief Journals one message as its own durable record; true when a record was written.
  bool write_message(BufferHandle* handle, const std::optional<std::string>& message_id, std::string_view role,
                     std::string_view content, const std::vector<CodeBlock>& code_blocks = {},
                     const std::vector<ImageBlock>& image_blocks = {},
                     const std::optional<BatchPosition>& batch = std::nullopt);
  bool write_message(BufferHandle* handle, const Message& message,
                     const std::optional<BatchPosition>& batch = std::nullopt);
  /// @brief Journals a whole snapshot as one batch: the messages with visible text, numbered
  /// from 0, written with one append and one flush to the disk. A snapshot equal to the last
  /// batch written through this handle is not written again. Answers the number of records
  /// written (0 when skipped or failed; a failure leaves the file as it was). When the journal
  /// has grown past the compaction size and four times what a restore needs, it is replaced
  /// (atomically) by the last meta values and the batches a restore could choose.
  std::size_t write_batch(BufferHandle* handle, std::string_view batch_id, const std::vector<Message>& messages,
                          bool reset_synthetic_counter = true);
  /// @brief Gives a pending buffer (file and picture folder) its real conversation id.
  bool rename_to_real(BufferHandle* handle, std::string_view real_id);
  /// @brief Closes; a buffer without message records is deleted, others stay for recovery.
  bool close_only(BufferHandle* handle);
  /// @brief Closes and deletes the buffer with its pictures.
  bool close_and_delete(BufferHandle* handle);

  /// @brief Deletes a buffer file of this manager and its picture folder; true when the file
  /// is gone afterwards. Paths outside the folder, or names that are not this manager's
  /// buffers, are refused.
  bool purge_path(const std::filesystem::path& path);
  /// @brief Every buffer file of this edition in the folder, oldest modification first.
  std::vector<BufferInfo> scan_orphans() const;
  /// @brief The records to recover from a buffer file: its meta records, then the chosen
  /// batch (or, without batches, the latest record of each message id), pictures restored as
  /// `data_uri`. Empty when the file cannot be read or is not one of this manager's buffers.
  std::vector<Json> restore(const std::filesystem::path& path) const;
  /// @brief Deletes orphans older than the auto-delete days; the number deleted.
  int auto_purge();

 private:
  bool ensure_folder();
  bool owns_buffer_path(const std::filesystem::path& path) const;
  bool append(BufferHandle& handle, std::string_view lines, std::string* error);
  std::optional<std::string> store_image(BufferHandle& handle, const std::string& data_uri);
  Json build_image_blocks(BufferHandle& handle, const std::vector<ImageBlock>& blocks);
  std::optional<Json> message_body(BufferHandle& handle, const std::optional<std::string>& message_id,
                                   std::string_view role, std::string_view content,
                                   const std::vector<CodeBlock>& code_blocks,
                                   const std::vector<ImageBlock>& image_blocks);
  void delete_buffer_files(const std::filesystem::path& path);
  void compact_if_large(BufferHandle& handle);
  void info(std::string_view message, const LogContext& context) const;
  void warning(std::string_view message, const LogContext& context) const;

  std::string edition_;
  std::filesystem::path folder_;
  bool enabled_ = false;
  std::optional<int> auto_delete_days_;
  std::optional<BufferLogger> logger_;
  std::uint64_t compaction_bytes_ = default_compaction_bytes;
};

/// @brief The manager of the save pipeline: edition `edition_name`, folder `subdir` below the
/// local application-data folder (the home folder when unknown), enabled and auto-delete days
/// from the settings `CRASH_BUFFER_ENABLED` and `CRASH_BUFFER_AUTO_DELETE_DAYS` (their defaults
/// when the settings cannot be read), logging through the program's logger.
BufferManager build_crash_buffer_manager(const std::string& edition_name, const std::filesystem::path& subdir);
/// @brief The manager of recovery and the settings window: folder "<edition>_Quillet/buffer"
/// below the local application-data folder, the edition name lower-cased, always enabled.
BufferManager build_recovery_buffer_manager(const std::string& edition);

/// @brief `CRASH_BUFFER_AUTO_DELETE_DAYS` as days: a whole number above 0 (not a boolean).
std::optional<int> auto_delete_days_from_setting(const Json& value);

/// @brief True for a meta record (`_meta` is true).
bool is_meta_record(const Json& record);
/// @brief A restored message record as a message for the renderers: role ("message" when
/// empty), text from `content`, code blocks, picture blocks with their restored data.
Message message_from_buffer_record(const Json& record);
/// @brief The last non-empty title and URL of the meta records.
struct BufferTitleUrl {
  std::string title;
  std::string url;
};
BufferTitleUrl buffer_title_and_url(const std::vector<Json>& records);

}  // namespace quillet
