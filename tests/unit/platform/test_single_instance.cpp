/*
 * Tests the single-instance guard with real forked processes, because its promise concerns what
 * another process sees and what the kernel does when a holder is killed. Guard tests use a name of
 * their own and remove the lock file at the end. The yes-or-no call also answers yes when the
 * guard itself is broken; the call with the finer result tells that case apart.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/single_instance.h"

namespace {

using quillet::platform::acquire_windows_mutex;
using quillet::platform::single_instance_lock_path;

// A name no other test run on this machine uses.
std::string unique_name(const std::string& tag) {
  // The process id separates parallel runs, and the tag separates tests within one run, where a
  // guard taken by one test is not explicitly released.
  return "Global\\Quillet_Test_" + tag + "_" + std::to_string(::getpid());
}

struct LockFileCleanup {
  std::string name;
  ~LockFileCleanup() {
    std::error_code ec;
    // The error_code form does not throw, which matters in a destructor; a missing file is no
    // failure here.
    std::filesystem::remove(single_instance_lock_path(name), ec);
  }
};

// Runs acquire in a fresh child process and returns its answer (true = acquired).
bool acquire_in_child(const std::string& name) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes output buffers copied by fork. Exit code 0 stands for acquired.
  if (pid == 0) ::_exit(acquire_windows_mutex(name) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that died from a signal counts as not acquired.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstanceLockPath, KeepsOnlyTheNamePartAsSafeFileName) {
  const auto path = single_instance_lock_path("Global\\Gemini_Quillet_SingleInstance");
  EXPECT_EQ(path.filename(), "Gemini_Quillet_SingleInstance.lock");
  EXPECT_TRUE(path.parent_path() == "/run/lock" || path.parent_path() == std::filesystem::temp_directory_path());
  // Slashes and the space turn into underscores while dots stay, so the name cannot leave the lock
  // folder; a bare ".." has no usable part and gets a fixed name.
  EXPECT_EQ(single_instance_lock_path("Global\\../../etc/x y").filename(), ".._.._etc_x_y.lock");
  EXPECT_EQ(single_instance_lock_path("Global\\..").filename(), "single_instance.lock");
}

TEST(SingleInstanceGuard, SecondHolderIsRefusedUntilTheFirstDies) {
  const std::string name = unique_name("kill");
  LockFileCleanup cleanup{name};
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  // The child reports one byte and then sleeps with the lock held. Reading that byte makes the
  // parent wait until the lock is really taken.
  if (holder == 0) {
    const char answer = acquire_windows_mutex(name) ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  EXPECT_FALSE(acquire_in_child(name));
  EXPECT_FALSE(acquire_windows_mutex(name));  // this process is a second instance too

  ::kill(holder, SIGKILL);  // no clean-up code runs: the kernel must release the lock
  ::waitpid(holder, nullptr, 0);
  // The holder has been reaped by now, so its descriptors are closed; without the wait this
  // attempt could run before the kernel released the lock.
  EXPECT_TRUE(acquire_in_child(name));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstanceGuard, HolderRefusesChildrenAndItselfAgain) {
  const std::string name = unique_name("self");
  LockFileCleanup cleanup{name};
  ASSERT_TRUE(acquire_windows_mutex(name));
  // The child inherits the holder's open descriptors through fork, and must be refused all the
  // same.
  EXPECT_FALSE(acquire_in_child(name));
  EXPECT_FALSE(acquire_windows_mutex(name));
  struct stat st {};
  ASSERT_EQ(::stat(single_instance_lock_path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "every user must be able to open the lock file";
}

TEST(SingleInstanceGuard, ASymlinkInPlaceOfTheLockFileIsNotFollowed) {
  const std::string name = unique_name("link");
  LockFileCleanup cleanup{name};
  const auto path = single_instance_lock_path(name);
  const auto target = path.parent_path() / ("quillet_test_target_" + std::to_string(::getpid()));
  // The link dangles on purpose: an open that followed it with the create flag would make the
  // target file, which the last check would see.
  std::filesystem::create_symlink(target, path);
  EXPECT_TRUE(acquire_windows_mutex(name)) << "a guard that cannot work lets the program start";
  EXPECT_EQ(quillet::platform::acquire_single_instance(name), quillet::platform::SingleInstanceResult::guard_failed)
      << "start-up logs a broken guard, so it must be told apart from a taken one";
  EXPECT_FALSE(std::filesystem::exists(target)) << "the link target must not be created";
}

}  // namespace
