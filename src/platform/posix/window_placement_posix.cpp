#include "platform/window_placement.h"

namespace quillet::platform {

// A Linux desktop gives no portable way to read another program's window placement (Wayland
// hides it by design), so the placement stays absent.
std::optional<WindowPlacement> main_chrome_window_placement(const std::set<ProcessId>&) { return std::nullopt; }

}  // namespace quillet::platform
