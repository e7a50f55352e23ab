#pragma once
// Native help for dialog windows: keeping a window above others, bringing it in front of other
// programs' windows, and the title-bar colours of the desktop's window manager. Every call takes
// the native handle of a top-level window (an HWND on Windows) and answers whether the system did
// it; where the desktop offers no such call the answer is false and the toolkit's own means apply.
#include <cstdint>

namespace quillet::platform {

using NativeWindow = std::uintptr_t;

/// @brief Sets or clears "always on top" without hiding, moving or activating the window.
bool set_window_topmost(NativeWindow window, bool topmost);
/// @brief Brings the window to the front and gives it the keyboard focus, even when another
/// program is in the foreground.
bool force_window_to_front(NativeWindow window);
/// @brief Asks the window manager for a dark or light title bar (immersive dark mode, caption and
/// caption-text colours).
bool set_title_bar_dark(NativeWindow window, bool dark);
/// @brief Moves the window to absolute screen coordinates, keeping size, z-order and activation.
bool move_window_absolute(NativeWindow window, int x, int y);

}  // namespace quillet::platform
