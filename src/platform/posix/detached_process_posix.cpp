/*
 * Starts a program that outlives its caller by forking twice: the middle child opens a new session
 * and exits at once, so the grandchild is adopted elsewhere and leaves the caller no zombie to
 * reap. The argument and environment arrays are built before the first fork, so the grandchild
 * only has to redirect its streams, close descriptors and execute. The caller blocks until the
 * exec has either succeeded or reported its errno through the pipe.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/detached_process.h"

extern char** environ;

namespace quillet::platform {

namespace {

// Runs in the grandchild: streams to /dev/null, no inherited descriptors but the error pipe.
[[noreturn]] void exec_detached(const std::vector<char*>& argv, const std::vector<char*>& envp, const char* folder,
                                int error_fd) {
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the fallback. Closing error_fd here would
  // look like a successful exec to the parent.
  for (int fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd)
    if (fd != error_fd) ::close(fd);
  if (*folder && ::chdir(folder) != 0) {
    // The program then starts in the inherited folder; it does not depend on it.
  }
  ::execve(argv[0], argv.data(), envp.data());
  // Reached only if execve failed; errno is copied before write can change it.
  const int err = errno;
  [[maybe_unused]] const ssize_t n = ::write(error_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

bool start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& extra_env, std::string& error,
                            const std::vector<std::string>& removed_env) {
  std::vector<std::string> argv_text{program.string()};
  const std::string folder = program.parent_path().string();
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" makes whole names match: replacing PATH drops "PATH=/bin" but keeps "PATHEXT=x".
    for (const auto& [name, value] : extra_env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    for (const auto& name : removed_env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_text.push_back(std::string(name).append(1, '=').append(value));
  // The pointers lead into argv_text and env_text, so neither may change from here until the exec.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int pipe_fd[2];
  if (::pipe2(pipe_fd, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(pipe_fd[0]);
    ::close(pipe_fd[1]);
    return false;
  }
  if (child == 0) {
    ::close(pipe_fd[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    exec_detached(argv, envp, folder.c_str(), pipe_fd[1]);
  }
  ::close(pipe_fd[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  ssize_t got;
  // End of file (got is 0) means the exec closed the last write end; that works only because the
  // parent closed its own copy first.
  while ((got = ::read(pipe_fd[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  ::close(pipe_fd[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "fork of the detached process failed";
    return false;
  }
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    error = program.string() + ": " + std::strerror(exec_errno);
    return false;
  }
  return true;
}

// POSIX streams have no text mode to switch off.
void set_binary_stdio() {}

}  // namespace quillet::platform
