#pragma once
// A machine-wide single-instance guard that the operating system releases when the holder dies.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace quillet::platform {

/// @brief How taking the guard went.
enum class SingleInstanceResult {
  acquired,        // this process holds the guard now
  held_elsewhere,  // another holder exists (or this process asked twice)
  guard_failed,    // the guard could not work (no lock file, lock refused); the program may start
};

/// @brief Takes the guard and tells the three outcomes apart.
SingleInstanceResult acquire_single_instance(const std::string& name);

/// @brief Takes the named machine-wide guard for the rest of the process's life.
/// True when this process now holds it, or when the guard cannot work at all (so a broken guard
/// never stops the program); false when another holder exists. A second call for a name this
/// process already holds answers false, as on Windows.
/// Windows: a named mutex ("Global\..." names the whole machine). Linux: an advisory lock
/// (flock) on a lock file named after the mutex in the machine's lock folder.
bool acquire_windows_mutex(const std::string& name);

/// @brief The lock file that stands for `name` on Linux: "Global\Foo" -> <lock folder>/Foo.lock.
/// The lock folder is /run/lock when usable, else the temporary folder.
std::filesystem::path single_instance_lock_path(const std::string& name);

/// @brief A lock one process (or one holder in a process) has at a time, for a short piece of work such
/// as starting the program; the operating system drops it when its holder dies.
class NamedLock {
 public:
  virtual ~NamedLock() = default;
};
/// @brief Takes the lock named like the single-instance guard, waiting up to `wait` for its holder to
/// let go. Nothing when it is still held after `wait` or cannot work at all.
std::unique_ptr<NamedLock> acquire_named_lock(const std::string& name, std::chrono::milliseconds wait);

}  // namespace quillet::platform
