// Fatal-fault dump on Windows: an unhandled-exception filter and an abort handler write the
// faulting thread's return addresses into the open descriptor. Symbols need the program's
// PDB, so the dump holds module-relative addresses that a developer resolves afterwards.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fault_dump.h"

namespace quillet::platform {

namespace {

constexpr int kMaxFrames = 62;  // CaptureStackBackTrace takes fewer than 63 frames
// Atomic because the fault handlers read it without the mutex; -1 means no dump is wanted.
std::atomic<int> g_fd{-1};
// Set by the first dump and not cleared again, so a second fault, even one during the dump, writes
// nothing.
std::atomic<bool> g_dumping{false};
// Guards installing and removing the handlers, together with the saved previous ones below.
std::mutex g_install_mutex;
bool g_installed = false;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
void (*g_previous_abort)(int) = SIG_DFL;

void write_text(int fd, const char* text) { _write(fd, text, static_cast<unsigned>(std::strlen(text))); }

std::string frame_text(void* address) {
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  // Finds the module by an address inside it, without adding a reference that would need
  // releasing.
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module))
    GetModuleFileNameA(module, name, MAX_PATH);
  char line[MAX_PATH + 64];
  // A module loaded at 0x10000000 and an address of 0x10001234 give "+0x1234". With no module the
  // base is null, so the line shows "?" and the full address.
  std::snprintf(line, sizeof(line), "%s+0x%llx", name,
                static_cast<unsigned long long>(static_cast<char*>(address) - reinterpret_cast<char*>(module)));
  return line;
}

void write_stack(int fd, const char* title) {
  bool expected = false;
  // The descriptor is tested first, so a fault while dumping is off does not use up the single
  // dump.
  if (fd < 0 || !g_dumping.compare_exchange_strong(expected, true)) return;
  write_text(fd, "Fatal fault: ");
  write_text(fd, title);
  write_text(fd, "\n\nCurrent thread (most recent call first):\n");
  void* frames[kMaxFrames];
  const USHORT count = CaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    const std::string line = frame_text(frames[i]) + "\n";
    _write(fd, line.data(), static_cast<unsigned>(line.size()));
  }
  // Pushes the text to disk before the process dies.
  _commit(fd);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  char title[64];
  std::snprintf(title, sizeof(title), "exception 0x%08lx",
                info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0UL);
  write_stack(g_fd.load(), title);
  // The earlier filter still has its say; without one, Windows goes on with its usual handling.
  return g_previous_filter ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int sig) {
  write_stack(g_fd.load(), "Aborted (SIGABRT)");
  // The earlier handler is put back before raising again; otherwise the signal would come straight
  // back here.
  std::signal(sig, g_previous_abort);
  std::raise(sig);
}

}  // namespace

std::string stack_trace_text(int skip) {
  void* frames[kMaxFrames];
  const USHORT count =
      CaptureStackBackTrace(static_cast<DWORD>(1 + (skip > 0 ? skip : 0)), kMaxFrames, frames, nullptr);
  std::string text;
  // Outermost call first, the reverse of the fault dump: three frames print as #2, #1, #0.
  for (int i = count - 1; i >= 0; --i) text += "  #" + std::to_string(i) + " " + frame_text(frames[i]) + "\n";
  return text;
}

bool enable_fault_dump(int fd) {
  if (fd < 0) return false;
  std::lock_guard lock(g_install_mutex);
  g_fd.store(fd);
  // A repeated call only changes the descriptor. Installing again would save our own handlers as
  // the previous ones, and they would then call themselves.
  if (g_installed) return true;
  g_previous_filter = SetUnhandledExceptionFilter(&on_unhandled_exception);
  g_previous_abort = std::signal(SIGABRT, &on_abort);
  g_installed = true;
  return true;
}

void disable_fault_dump() {
  std::lock_guard lock(g_install_mutex);
  // Cleared before the handlers go, so a fault in between writes nothing. The descriptor is not
  // closed here.
  g_fd.store(-1);
  if (!g_installed) return;
  SetUnhandledExceptionFilter(g_previous_filter);
  std::signal(SIGABRT, g_previous_abort == SIG_ERR ? SIG_DFL : g_previous_abort);
  g_installed = false;
}

}  // namespace quillet::platform
#endif
