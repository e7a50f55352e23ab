#pragma once
// The import page's routes under /import, as route rows of the receiver: each needs the token in its
// query and a loopback Host, so does every other path under /import; answers are never cached and never
// sniffed. Archive work and waits for windows run off the receiver's serving threads.
#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/import/export_archive.h"
#include "core/import/import_page.h"
#include "core/import/import_session.h"
#include "core/import/launcher.h"
#include "core/import/main_thread_queue.h"
#include "core/import/page_watch.h"
#include "core/import/upload_store.h"
#include "core/receiver/http_types.h"
#include "core/runtime/bridge_runtime.h"
#include "core/save/save_services.h"

namespace quillet {

inline constexpr std::chrono::seconds IMPORT_PICK_WAIT{300};
inline constexpr std::chrono::seconds IMPORT_HANDOFF_WAIT{60};
inline constexpr std::chrono::seconds IMPORT_STALE_UPLOAD_AGE{86400};

struct ImportProgressView {
  int total = 0, done = 0, saved = 0, skipped = 0, failed = 0;
  std::string current;
  bool cancelled = false, finished = false, pdf_unavailable = false;
};

struct ImportServer {
  SaveDestination destination;  // its edition names the import's service and gives the save its rules
  std::string token;
  ExportKind expected_kind = ExportKind::unknown;  // the kind the edition imports
  /// Runs work on the main thread and waits up to the given time; absent: runs at once on the caller.
  std::function<std::optional<std::any>(MainThreadQueue::Work, std::chrono::milliseconds)> call_on_main;
  std::function<void()> open_settings;
  /// Opens a folder in the file manager; false with the reason when it could not.
  std::function<bool(const std::filesystem::path& folder, std::string& error)> open_folder;
  std::function<std::string()> pick_zip;
  std::function<HandoffAnswer(ExportKind kind, const std::string& zip)> handoff;
  /// The page document; the import page when absent.
  std::function<std::string(const ImportPageValues&)> build_page;
  /// The conversion component file; looked for beside the executable when absent.
  std::function<std::optional<std::filesystem::path>()> parser_file;
  std::optional<std::filesystem::path> ledger_store;  // the data folder's store when absent
  std::chrono::milliseconds pick_wait = IMPORT_PICK_WAIT;
  std::chrono::milliseconds handoff_wait = IMPORT_HANDOFF_WAIT;
  std::shared_ptr<UploadStore> uploads;
  ImportSession session;

  ImportPageWatch pages;  // steady clock
  std::atomic<bool> cancel_flag{false};
  mutable std::mutex progress_mutex;
  ImportProgressView progress;

  ImportServer();
};

/// @brief The upload folder: `import_dropped` in the data folder (private to the user).
std::filesystem::path import_upload_folder();
/// @brief `conversation_parse.js` in `<vendor>_extension` beside the executable, else in `_internal/`.
std::optional<std::filesystem::path> find_parser_file(const std::string& vendor_word);

class LocalReceiver;

/// @brief Adds the import routes of `ctx` to the receiver, which keeps the context alive, and sweeps
/// uploads left from earlier runs.
void add_import_routes(LocalReceiver& receiver, const std::shared_ptr<ImportServer>& ctx);

/// @brief Milliseconds of the steady clock, the clock of `ImportServer::pages`.
std::int64_t import_steady_ms();

/// @brief Requests the quit of an instance started only for the import page once its page is gone
/// for good (`ImportPageWatch`), judged at `now_ms` (the steady clock's now when absent); a reload keeps
/// it. True when it did.
bool check_import_idle_exit(const ImportServer& ctx, BridgeRuntime* runtime,
                            std::optional<std::int64_t> now_ms = std::nullopt);

}  // namespace quillet
