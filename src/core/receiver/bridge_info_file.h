#pragma once
// The files that tell other local programs where the receiver listens: the bridge-info file, kept up
// to date by a writer thread of its own, and the token file written at stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"

namespace quillet {

/// @brief The receiver's state folder: `subdir` (the tool id when empty) in the local application-data
/// folder, or in the home folder when there is none.
std::filesystem::path receiver_state_folder(const std::string& subdir);

/// @brief The token of the token file in `folder` when it belongs to the tool `slug` and looks like one
/// the receiver makes; empty otherwise.
std::string reusable_token(const std::filesystem::path& folder, const std::string& slug);

/// @brief Writes the token file {"tool": slug, "token": token} (owner-only); failures are logged.
void write_token_file(const std::filesystem::path& folder, const std::string& slug, const std::string& token);

/// Bridge-info writes run on a writer thread of their own and are coalesced: a request only records
/// that the file is due, so an event never waits for a disk flush. Writes are paced: one follows the
/// last by at least `kMinInterval` (a `flush` or the stop writes at once), so a steady stream of
/// events costs a few file replacements a second while the file still ends up describing the latest
/// state.
class BridgeInfoWriter {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{200};

  /// @brief `describe` gives the file's content for the given last event (absent: no `last_event`).
  BridgeInfoWriter(std::filesystem::path path, std::function<Json(const std::optional<std::string>&)> describe);
  ~BridgeInfoWriter();
  BridgeInfoWriter(const BridgeInfoWriter&) = delete;
  BridgeInfoWriter& operator=(const BridgeInfoWriter&) = delete;

  /// @brief Writes the file now and starts the writer thread `receiver_info`.
  void start();
  /// @brief Marks the file due; the write that follows names `last_event` when given.
  void request(std::optional<std::string> last_event);
  /// @brief Waits until every write asked for so far is on disk; false when `timeout` passed first.
  bool flush(std::chrono::milliseconds timeout);
  /// @brief Ends the writer thread and deletes the file.
  void close();

  const std::filesystem::path& path() const { return path_; }

 private:
  void write_now(const std::optional<std::string>& last_event);
  void run();

  std::filesystem::path path_;
  std::function<Json(const std::optional<std::string>&)> describe_;
  std::mutex mutex_;
  std::condition_variable due_;
  std::uint64_t requested_ = 0;
  std::uint64_t written_ = 0;
  std::optional<std::string> last_event_;
  bool stop_ = false;
  bool urgent_ = false;  // a flush waits: the next write does not wait for its turn
  std::thread thread_;
};

}  // namespace quillet
