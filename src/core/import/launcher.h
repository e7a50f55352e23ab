#pragma once
// Finding, starting and opening the import page of an edition: the hand-off of another service's
// archive from the import page, and the launcher that opens the page from outside a running program.
// An edition is found through the native-messaging host its installer registers, or through the
// bridge-info file its receiver writes; one that is not installed is reported, never installed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "core/import/export_archive.h"

namespace quillet {

inline constexpr std::chrono::milliseconds LAUNCHER_HEALTH_TIMEOUT{1500};
inline constexpr std::chrono::milliseconds LAUNCHER_START_WAIT{40000};
inline constexpr std::chrono::milliseconds LAUNCHER_POLL_INTERVAL{500};

struct EditionRow {
  ExportKind kind;
  std::string tool_id;
  std::string host_name;  // native-messaging host name
};
/// @brief The three editions, in the launcher's default order.
std::vector<EditionRow> edition_table();

struct HandoffTarget {
  ExportKind kind = ExportKind::unknown;
  std::string tool_id;
  std::optional<std::filesystem::path> app_exe;  // absent when only the bridge-info file was found
};

struct BridgeInfo {
  std::string host;
  unsigned short port = 0;
  std::string token;
};

/// @brief The edition that imports `kind`, or nothing when it is not installed (or `kind` is unknown).
std::optional<HandoffTarget> find_target(ExportKind kind);
/// @brief Host, port and token from the edition's bridge-info file; nothing when one is missing.
std::optional<BridgeInfo> read_bridge_info(const std::string& tool_id);
/// @brief Whether that edition answers /health there (a stale file may point at another program).
bool is_alive(const BridgeInfo& info, const std::string& tool_id);
/// @brief The import page address, with the archive to read at once when given.
std::string page_url(const BridgeInfo& info, const std::optional<std::string>& zip = std::nullopt);

/// @brief How a started edition's environment differs from this one's.
struct ChildEnvironment {
  std::vector<std::string> removed;                        // names dropped
  std::vector<std::pair<std::string, std::string>> added;  // names set
};
/// @brief Drops this program's receiver coordinates (the started edition would try the same port) and
/// marks the start as one for the import page, so the edition closes once its page is gone.
ChildEnvironment child_env();

/// Starts an edition; false with `error` set on failure.
using StartOperation = std::function<bool(std::string& error)>;
/// @brief The edition's bridge info once it answers; (nothing, message) otherwise. Without a start
/// operation a silent edition is `not_running`; with one it is started and polled up to `wait`.
std::pair<std::optional<BridgeInfo>, std::string> ready_info(const std::string& tool_id, const StartOperation& start,
                                                             std::chrono::milliseconds wait);
/// @brief Readiness, then the page in the default browser. (success, message).
std::pair<bool, std::string> open_import_page(const std::string& tool_id, const StartOperation& start,
                                              std::chrono::milliseconds wait,
                                              const std::optional<std::string>& zip = std::nullopt);
/// @brief Opens the import page of a usable edition: a running one first (the preferred kind ahead),
/// else the first that starts. `own` stands for the calling edition when no installer registered it.
std::pair<bool, std::string> open_any(std::optional<ExportKind> preferred,
                                      const std::optional<HandoffTarget>& own = std::nullopt);

/// @brief The answer of a hand-off: the other edition's import page with the archive, or why not.
struct HandoffAnswer {
  bool ok = false;
  std::string reason;  // empty on success; `not_installed` or a launcher message
  std::string url;
};
/// @brief Hands an archive of `kind` to its edition, starting it when needed; the page moves to the
/// answered address itself.
HandoffAnswer handoff(ExportKind kind, const std::string& zip);

/// @brief The text of `import.launcher.<key>` in the program's language, values filled in.
std::string launcher_message(const std::string& key, const Json& values = Json::object());

/// @brief Starts `program` detached with the environment of `child_env`.
bool start_edition(const std::filesystem::path& program, std::string& error);

}  // namespace quillet
