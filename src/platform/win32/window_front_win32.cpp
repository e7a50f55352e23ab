/*
 * Changes a window's stacking, focus, title bar and position through Win32 and DWM calls. Each
 * public function first resolves the handle to its top-level window and returns false when that
 * fails. No state is kept between calls.
 */
#ifdef _WIN32
#include <dwmapi.h>
#include <windows.h>

#include "platform/window_front.h"

namespace quillet::platform {

namespace {

constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeOld = 19;  // Windows 10 before build 18985
constexpr DWORD kCaptionColor = 35;
constexpr DWORD kTextColor = 36;
constexpr DWORD kColorDefault = 0xFFFFFFFF;

HWND top_level(NativeWindow window) {
  HWND hwnd = reinterpret_cast<HWND>(window);
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  // GA_ROOT climbs the parent chain, so a child widget's handle acts on the window that contains
  // it.
  HWND root = GetAncestor(hwnd, GA_ROOT);
  return root ? root : hwnd;
}

}  // namespace

bool set_window_topmost(NativeWindow window, bool topmost) {
  HWND hwnd = top_level(window);
  if (!hwnd) return false;
  return SetWindowPos(hwnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != 0;
}

bool force_window_to_front(NativeWindow window) {
  HWND hwnd = top_level(window);
  if (!hwnd) return false;
  // The foreground lock lets only the foreground thread activate windows; joining its input
  // queue for a moment lifts that for us.
  HWND foreground = GetForegroundWindow();
  const DWORD foreground_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD own_thread = GetCurrentThreadId();
  // Joining is needed only when another thread is in the foreground. The flag records whether it
  // worked, so that only a real join is undone.
  const bool attached =
      foreground_thread && foreground_thread != own_thread && AttachThreadInput(own_thread, foreground_thread, TRUE);
  BringWindowToTop(hwnd);
  const bool ok = SetForegroundWindow(hwnd) != 0;
  SetFocus(hwnd);
  // Comes after the activation and focus calls, which need the shared input queue; left joined,
  // the two threads would go on sharing input state.
  if (attached) AttachThreadInput(own_thread, foreground_thread, FALSE);
  return ok;
}

bool set_title_bar_dark(NativeWindow window, bool dark) {
  HWND hwnd = top_level(window);
  if (!hwnd) return false;
  const BOOL value = dark ? TRUE : FALSE;
  // Windows versions differ in which attribute number they know, so both are tried and one success
  // is enough.
  const bool immersive = SUCCEEDED(DwmSetWindowAttribute(hwnd, kUseImmersiveDarkMode, &value, sizeof(value)));
  const bool older = SUCCEEDED(DwmSetWindowAttribute(hwnd, kUseImmersiveDarkModeOld, &value, sizeof(value)));
  const DWORD caption = dark ? 0x00202020 : kColorDefault;
  const DWORD text = dark ? 0x00FFFFFF : kColorDefault;
  // These results are ignored: Windows 10 does not know the colour attributes, and the dark mode
  // alone still counts as success.
  DwmSetWindowAttribute(hwnd, kCaptionColor, &caption, sizeof(caption));
  DwmSetWindowAttribute(hwnd, kTextColor, &text, sizeof(text));
  return immersive || older;
}

bool move_window_absolute(NativeWindow window, int x, int y) {
  HWND hwnd = top_level(window);
  if (!hwnd) return false;
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

}  // namespace quillet::platform
#endif
