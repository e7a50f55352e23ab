#pragma once
// Recovery of crash buffers left behind by earlier runs: at start-up (expired buffers deleted, the
// rest offered when the crash buffer is on) and on demand from the settings window. Conversations
// chosen for saving are written by the writer of every save, into the same folders and under the
// same names as a live save; no title prompt, no tags, no ledger record.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/log/logger.h"
#include "core/model/message.h"
#include "core/render/renderer_contract.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/save_services.h"

namespace quillet {

/// @brief What one recovery run did with the buffers it found.
struct RecoveryCounts {
  int saved = 0;
  int discarded = 0;
  int deferred = 0;
  int purged = 0;  // deleted for their age before anything was offered
};

/// @brief What saving one recovered conversation wrote. A save function may answer with a bare
/// bool (whether it wrote anything), hence the converting constructor.
struct RecoveredFiles {
  RecoveredFiles() = default;
  RecoveredFiles(bool written) : written(written) {}  // NOLINT(google-explicit-constructor)
  explicit operator bool() const { return written; }
  bool written = false;
  std::vector<std::filesystem::path> paths;
};

/// @brief Saves one recovered conversation: (conversation id, title, URL, messages) -> what it wrote.
/// Nothing written leaves the buffer on disk for a later attempt.
using RecoverySaveFn = std::function<RecoveredFiles(const std::string& conversation_id, const std::string& title,
                                                    const std::string& url, const std::vector<Message>& messages)>;
/// @brief Logs a message with named values; never throws.
using RecoveryLogFn = std::function<void(std::string_view message, const LogContext& values)>;
/// @brief A warning log call (`log_warning` in the program).
using WarningLogFn = std::function<void(std::string_view message, const LogContext& context)>;
/// @brief Cleans a title for file names: (title, default title) -> clean title (`sanitize_title`).
using TitleSanitizer = std::function<std::string(std::string_view title, std::string_view default_title)>;

/// @brief The user's decision on the offered buffers: every path in exactly one list.
struct RecoveryDecision {
  std::vector<std::filesystem::path> save;
  std::vector<std::filesystem::path> discard;
  std::vector<std::filesystem::path> later;
};
/// @brief Offers the manager's orphans (`parent`: the owning window, or null for a window of its own)
/// and answers the decision. May throw; the recovery flow logs the failure and touches nothing.
using RecoveryDialogFn = std::function<RecoveryDecision(const BufferManager& manager, void* parent)>;
/// @brief Tells the user, owned by `parent`, that nothing was found.
using RecoveryNoticeFn = std::function<void(void* parent, const std::string& title, const std::string& body)>;

/// @brief Installs the recovery dialog (the UI layer does). Empty: the built-in stand-in, which
/// leaves every buffer for later.
void set_recovery_dialog(RecoveryDialogFn dialog);
/// @brief Installs the "nothing found" notice. Empty: the built-in stand-in, which logs it.
void set_recovery_notice(RecoveryNoticeFn notice);

/// @brief The recovery operations kept for the settings window's on-demand check.
struct RecoveryCallbacks {
  RecoverySaveFn save_fn;
  RecoveryLogFn log_fn;
};
/// @brief Keeps the operations start-up made for the rest of the run (empty ones included).
void install_recovery_callbacks(RecoverySaveFn save_fn, RecoveryLogFn log_fn);
/// @brief The operations installed last; both empty before start-up installed any.
RecoveryCallbacks installed_recovery_callbacks();

/// @brief The conversation id of a buffer from its file name ("buffer_{edition}_{id}_{start}.jsonl"):
/// the third piece between "_"; "unknown" when there is none.
std::string buffer_conversation_id(const std::filesystem::path& buffer_path);
/// @brief The messages of restored buffer records (meta records left out).
std::vector<Message> messages_from_buffer_records(const std::vector<Json>& records);

/// @brief The save of recovered conversations: the writer of every save, with the save destination's
/// folder, output formats and file names, but no title dialog, no tags and no ledger record. A format
/// that fails is logged through `log` and the next one is still tried.
RecoverySaveFn make_recovery_save_fn(SaveDestination save, TitleSanitizer sanitize_title, RecoveryLogFn log);
/// @brief A log function over a warning log call (`log_warning` when empty) that swallows failures.
RecoveryLogFn make_recovery_log_fn(WarningLogFn warning);

/// @brief Start-up recovery for `edition` (the edition's display name): expired buffers are deleted
/// (CRASH_BUFFER_AUTO_DELETE_DAYS); with the crash buffer on, remaining buffers are offered through
/// the recovery dialog and the decision carried out. Never throws.
RecoveryCounts run_startup_recovery(const std::string& edition, void* parent, const RecoverySaveFn& save_fn,
                                    const RecoveryLogFn& log_fn);
/// @brief The settings window's check: offers the buffers whether or not the crash buffer is on,
/// deletes nothing for its age, and shows the "nothing found" notice when there are none.
/// Never throws.
RecoveryCounts run_recovery_now(const std::string& edition, void* parent, const RecoverySaveFn& save_fn,
                                const RecoveryLogFn& log_fn);

}  // namespace quillet
