/*
 * Guards the program and named resources with Windows mutexes. The single-instance guard needs the
 * mutex only to exist and does not own it, while a named lock is owned by a thread until its
 * object is destroyed. Failures come back as return values.
 */
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/folders.h"
#include "platform/single_instance.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

// Kept open for the life of the process; the system closes it when the process ends.
HANDLE g_mutex_handle = nullptr;

}  // namespace

std::filesystem::path single_instance_lock_path(const std::string&) { return {}; }

SingleInstanceResult acquire_single_instance(const std::string& name) {
  try {
    HANDLE handle = CreateMutexW(nullptr, FALSE, win32::widen(name).c_str());
    if (handle == nullptr) return SingleInstanceResult::guard_failed;
    // Creation succeeds even when the name exists, so the last error tells the cases apart. The
    // extra handle is closed because the name lives as long as any handle to it is open.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(handle);
      return SingleInstanceResult::held_elsewhere;
    }
    g_mutex_handle = handle;
    return SingleInstanceResult::acquired;
  } catch (...) {
    return SingleInstanceResult::guard_failed;
  }
}

bool acquire_windows_mutex(const std::string& name) {
  // guard_failed also gives true; only a name that already exists gives false.
  return acquire_single_instance(name) != SingleInstanceResult::held_elsewhere;
}

namespace {
class MutexLock : public NamedLock {
 public:
  explicit MutexLock(HANDLE handle) : handle_(handle) {}
  ~MutexLock() override {
    // Windows lets only the owning thread release a mutex, so the lock must be destroyed on the
    // thread that acquired it.
    ReleaseMutex(handle_);
    CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
};
}  // namespace

std::unique_ptr<NamedLock> acquire_named_lock(const std::string& name, std::chrono::milliseconds wait) {
  HANDLE handle = CreateMutexW(nullptr, FALSE, win32::widen(name).c_str());
  if (handle == nullptr) return nullptr;
  const DWORD waited = WaitForSingleObject(handle, static_cast<DWORD>(wait.count()));
  // WAIT_ABANDONED grants ownership too: the previous owner's thread ended without releasing.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return std::make_unique<MutexLock>(handle);
  CloseHandle(handle);
  return nullptr;
}

}  // namespace quillet::platform
#endif
