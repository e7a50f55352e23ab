// Window managers on Linux take these requests through the toolkit's window flags and activation
// (the X11/Wayland protocols the toolkit speaks), so nothing here talks to the desktop directly.
#include "platform/window_front.h"

namespace quillet::platform {

bool set_window_topmost(NativeWindow, bool) { return false; }
bool force_window_to_front(NativeWindow) { return false; }
bool set_title_bar_dark(NativeWindow, bool) { return false; }
bool move_window_absolute(NativeWindow, int, int) { return false; }

}  // namespace quillet::platform
