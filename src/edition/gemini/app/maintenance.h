#pragma once
// The one-shot maintenance runs: reset the Chrome profile folder, forget the dialog positions.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/processes.h"

namespace quillet::gemini {

/// Result codes of both commands.
inline constexpr int kMaintenanceDone = 0;
inline constexpr int kMaintenanceDeclined = 1;
inline constexpr int kMaintenanceRefused = 2;  // Chrome running, or settings unreadable
inline constexpr int kMaintenanceFailed = 3;

/// @brief What the commands use; empty members take the program's own (process lookup, settings store).
struct MaintenanceDeps {
  std::function<std::set<platform::ProcessId>(const std::string& folder)> find_chrome_pids;
  std::function<bool(const std::vector<platform::ProcessId>&)> any_pid_alive;
  std::function<Json()> load_settings;             // throws when the store cannot be used
  std::function<void(const Json&)> save_settings;  // throws on failure
};

/// @brief The profile folder the reset works on: CHROME_USER_DATA_DIR or the default one.
std::filesystem::path maintenance_profile_dir();

/// @brief Runs --reset-profile when present, else --reset-dialog-geometry when present; true when
/// a command ran (whatever its result). Failures inside a command are swallowed.
bool run_maintenance_if_requested(const std::vector<std::string>& argv, const MaintenanceDeps& deps = {});

int run_profile_reset(const MaintenanceDeps& deps = {});
int run_dialog_geometry_reset(const MaintenanceDeps& deps = {});

}  // namespace quillet::gemini
