/*
 * Picks one Chrome window of the given processes and reports its restored rectangle and state. The
 * foreground window is tried first; otherwise the top-level windows are enumerated, with the best
 * find so far carried in a Search on the stack. Both ways apply the same process and class tests.
 */
#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/win32/wide_text.h"
#include "platform/window_placement.h"

namespace quillet::platform {

namespace {

bool looks_like_chrome(HWND hwnd) {
  if (!IsWindowVisible(hwnd)) return false;
  wchar_t cls[256] = {};
  if (GetClassNameW(hwnd, cls, 256) == 0) return false;
  // Other Chromium programs share this class prefix, so the test is meaningful only together with
  // owned_by.
  return std::wstring(cls).rfind(L"Chrome_WidgetWin", 0) == 0;  // also Chrome_WidgetWin_1
}

bool owned_by(HWND hwnd, const std::set<ProcessId>& pids) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pids.count(static_cast<ProcessId>(pid)) > 0;
}

struct Search {
  const std::set<ProcessId>* pids;
  HWND best = nullptr;
  // Starts below zero so that even a window of area 0 beats having none.
  long long best_area = -1;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!owned_by(hwnd, *search->pids) || !looks_like_chrome(hwnd)) return TRUE;
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return TRUE;
  const long long w = r.right - r.left > 0 ? r.right - r.left : 0;
  const long long h = r.bottom - r.top > 0 ? r.bottom - r.top : 0;
  // Strictly larger, so of two equal windows the first visited stays.
  if (w * h > search->best_area) {
    search->best_area = w * h;
    search->best = hwnd;
  }
  return TRUE;
}

HWND main_chrome_window(const std::set<ProcessId>& pids) {
  HWND fg = GetForegroundWindow();
  if (fg && owned_by(fg, pids) && looks_like_chrome(fg)) return fg;
  Search search{&pids};
  EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  return search.best;
}

bool fills_work_area(HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return false;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) return false;
  const RECT& wa = mi.rcWork;
  // Each edge may be off by up to 6 pixels: for a work area starting at 0, a left edge of -6
  // passes and -7 fails.
  return std::abs(r.left - wa.left) <= 6 && std::abs(r.top - wa.top) <= 6 && std::abs(r.right - wa.right) <= 6 &&
         std::abs(r.bottom - wa.bottom) <= 6;
}

}  // namespace

std::optional<WindowPlacement> main_chrome_window_placement(const std::set<ProcessId>& pids) {
  if (pids.empty()) return std::nullopt;
  HWND hwnd = main_chrome_window(pids);
  if (!hwnd) return std::nullopt;
  WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  if (!GetWindowPlacement(hwnd, &wp)) return std::nullopt;
  WindowPlacement out;
  // The normal position is what the window returns to: one of 1200 by 800 that is now maximized
  // still reports 1200 by 800.
  out.x = wp.rcNormalPosition.left;
  out.y = wp.rcNormalPosition.top;
  out.w = wp.rcNormalPosition.right - wp.rcNormalPosition.left;
  out.h = wp.rcNormalPosition.bottom - wp.rcNormalPosition.top;
  // The rectangle test also catches a window that fills the work area without being zoomed.
  const bool maximized = IsZoomed(hwnd) || wp.showCmd == SW_SHOWMAXIMIZED || fills_work_area(hwnd);
  out.state = maximized ? "maximized" : "normal";
  if (out.w <= 0 || out.h <= 0) return std::nullopt;
  return out;
}

}  // namespace quillet::platform
#endif
