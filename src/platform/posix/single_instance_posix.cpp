#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "common/file_io.h"
#include "platform/folders.h"
#include "platform/report.h"
#include "platform/single_instance.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {

// "Global\Name" and "Local\Name" name the scope on Windows; on Linux the lock folder is
// machine-wide already, so only the name part stays, reduced to safe file-name characters.
std::string lock_file_stem(const std::string& name) {
  std::string base = name;
  if (auto pos = base.find_last_of('\\'); pos != std::string::npos) base = base.substr(pos + 1);
  std::string out;
  for (char c : base) {
    const bool safe =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    out += safe ? c : '_';
  }
  if (out.empty() || out == "." || out == "..") out = "single_instance";
  return out;
}

bool usable_shared_dir(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// Opens the lock file without following links. An existing file is opened read-only (flock works
// on any descriptor), which lets another user's program open the file that the first user made
// in a sticky folder; a missing one is created exclusively, readable by everyone.
int open_lock_file(const fs::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return -1;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // independent of the umask, so any user can open it to lock it
      return fd;
    }
    if (errno != EEXIST) return -1;  // lost a creation race: open the winner's file
  }
  return -1;
}

std::mutex g_mutex;

}  // namespace

fs::path single_instance_lock_path(const std::string& name) {
  const fs::path run_lock = "/run/lock";
  const fs::path dir = usable_shared_dir(run_lock) ? run_lock : temp_dir();
  return dir / (lock_file_stem(name) + ".lock");
}

SingleInstanceResult acquire_single_instance(const std::string& name) {
  try {
    std::lock_guard lock(g_mutex);
    const fs::path path = single_instance_lock_path(name);
    const int fd = open_lock_file(path);
    if (fd < 0) {
      report(ReportLevel::warning, "Single-instance lock file unavailable",
             {{"path", path.string()}, {"error", last_os_error_text()}});
      return SingleInstanceResult::guard_failed;
    }
    // fd stays open on success: the kernel drops the lock when the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return SingleInstanceResult::acquired;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return SingleInstanceResult::held_elsewhere;
    report(ReportLevel::warning, "Single-instance lock failed", {{"path", path.string()}, {"errno", err}});
    return SingleInstanceResult::guard_failed;
  } catch (...) {
    return SingleInstanceResult::guard_failed;
  }
}

bool acquire_windows_mutex(const std::string& name) {
  return acquire_single_instance(name) != SingleInstanceResult::held_elsewhere;
}

namespace {
class FlockLock : public NamedLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }  // closing drops the lock

 private:
  int fd_;
};
}  // namespace

std::unique_ptr<NamedLock> acquire_named_lock(const std::string& name, std::chrono::milliseconds wait) {
  const int fd = open_lock_file(single_instance_lock_path(name));
  if (fd < 0) return nullptr;
  // Each opening is a lock of its own, so two holders in one process exclude each other too.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FlockLock>(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::close(fd);
  return nullptr;
}

}  // namespace quillet::platform
