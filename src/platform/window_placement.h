#pragma once
// Top-level window queries: the main browser window of a set of processes and its placement.
#include <optional>
#include <set>
#include <string>

#include "platform/processes.h"

namespace quillet::platform {

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  std::string state;  // "normal" or "maximized"
};

/// @brief The restored rectangle and state of the main Chrome window of `pids`: the foreground
/// window when it belongs to them and looks like Chrome, else their largest Chrome window.
/// Absent when there is none, when the size is not positive, or where the desktop cannot tell
/// (Linux: windows of other programs are not visible to us in a portable way).
std::optional<WindowPlacement> main_chrome_window_placement(const std::set<ProcessId>& pids);

}  // namespace quillet::platform
