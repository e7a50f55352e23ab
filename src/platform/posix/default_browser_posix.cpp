#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/default_browser.h"

namespace quillet::platform {

namespace {

/// How long the opener has to say it failed; one still running then has started what it opens.
constexpr std::chrono::milliseconds kOpenerVerdict{5000};
constexpr std::chrono::milliseconds kOpenerPoll{20};

std::filesystem::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::error_code ec;
    auto candidate = std::filesystem::path(folder) / name;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

/// Runs xdg-open on `target` in a session of its own with its streams on the null device, and waits
/// for its verdict: without a browser or a file manager it exits with an error at once, which is then
/// reported instead of a success nobody sees.
bool run_desktop_opener(const std::string& target, std::string& error) {
  const auto opener = find_on_path("xdg-open");
  if (opener.empty()) {
    error = "xdg-open not found";
    return false;
  }
  std::string program = opener.string();
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kOpenerVerdict;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return true;  // reaped elsewhere: nothing more to learn
    if (std::chrono::steady_clock::now() >= deadline) {
      // Still running: the browser runs in its foreground. Reap it whenever it ends.
      std::thread([child] {
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return true;
    }
    std::this_thread::sleep_for(kOpenerPoll);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = WIFEXITED(status) ? "xdg-open failed (exit " + std::to_string(WEXITSTATUS(status)) + ")"
                            : std::string("xdg-open ended by a signal");
  return false;
}

}  // namespace

bool open_with_system_browser(const std::string& url, std::string& error) { return run_desktop_opener(url, error); }

bool open_folder_with_system(const std::filesystem::path& folder, std::string& error) {
  return run_desktop_opener(folder.string(), error);
}

}  // namespace quillet::platform
