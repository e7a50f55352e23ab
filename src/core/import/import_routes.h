#pragma once
// The import page's routes under /import, as a pure module: one request in, one answer out. The
// receiver's route row checks the token and the loopback Host before a request gets here; answers are
// never cached and never sniffed.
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
#include "core/import/launcher.h"
#include "core/import/main_thread_queue.h"
#include "core/import/upload_store.h"
#include "core/receiver/http_types.h"
#include "core/runtime/bridge_runtime.h"
#include "core/save/save_contexts.h"

namespace quillet {

inline constexpr std::chrono::seconds IMPORT_PICK_WAIT{300};
inline constexpr std::chrono::seconds IMPORT_HANDOFF_WAIT{60};
inline constexpr std::chrono::seconds IMPORT_IDLE_EXIT{90};
inline constexpr std::chrono::seconds IMPORT_STALE_UPLOAD_AGE{86400};

struct ImportRequest {
  std::string method;
  std::string route;  // path without query and trailing "/"
  QueryMap query;
  std::string body;
};

struct ImportProgressView {
  int total = 0, done = 0, saved = 0, skipped = 0, failed = 0;
  std::string current;
  bool cancelled = false, finished = false, pdf_unavailable = false;
};

struct ImportServerContext {
  SaveContext save_ctx;  // its edition names the import's service and gives the save its rules
  std::string token;
  ExportKind expected_kind = ExportKind::unknown;  // the kind the edition imports
  /// Runs work on the main thread and waits up to the given time; absent: runs at once on the caller.
  std::function<std::optional<std::any>(MainThreadQueue::Work, std::chrono::milliseconds)> call_on_main;
  std::function<void()> open_settings;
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

  std::atomic<std::int64_t> last_seen_ms{0};  // steady clock
  std::atomic<bool> page_closed{false};
  std::atomic<bool> cancel_flag{false};
  mutable std::mutex progress_mutex;
  ImportProgressView progress;

  ImportServerContext();
};

/// @brief The upload folder: `import_dropped` in the data folder (private to the user).
std::filesystem::path import_upload_folder();
/// @brief `conversation_parse.js` in `<vendor>_extension` beside the executable, else in `_internal/`.
std::optional<std::filesystem::path> find_parser_file(const std::string& vendor_word);

/// @brief Answers a request under /import; absent for paths it does not serve (the receiver answers 404).
/// May throw on failures it does not map (the receiver answers 500).
std::optional<Response> handle_import_request(ImportServerContext& ctx, const ImportRequest& request);

/// @brief Sets the tab-closed flag of an instance started only for the import page once the page is
/// closed or has not been seen for 90 s. True when it did.
bool check_import_idle_exit(const ImportServerContext& ctx, BridgeRuntime* runtime);

}  // namespace quillet
