/*
 * Tests how Chrome processes are found by their profile folder and how their end is noticed. Most
 * tests write a small process tree into a temporary folder and point the platform layer at it,
 * while the last one starts a real child and reads the system's own tree. The lookups under
 * platform read the tree directly; those in quillet add a cache of about one second and a memory
 * of processes seen. That state is global, so it has to be reset between tests.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/browser/chrome_process.h"
#include "platform/processes.h"
#include "support/test_support.h"

namespace {

using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;
namespace platform = quillet::platform;

// Each argument ends in a zero byte, the last one too, as Linux writes them in
// /proc/<pid>/cmdline.
std::string nul_joined(std::initializer_list<std::string> args) {
  std::string out;
  for (const auto& a : args) out += a + '\0';
  return out;
}

// A fake process folder: <root>/<pid>/cmdline and stat.
struct FakeProc {
  TempDir dir;
  // Both steps are needed: the new root makes lookups read this folder, and the reset drops cached
  // answers from an earlier test.
  FakeProc() {
    platform::set_proc_root(dir.path());
    quillet::reset_chrome_process_state_for_tests();
  }
  // This body runs before the member dir is destroyed, so the root already points back to /proc
  // when the folder goes away.
  ~FakeProc() {
    platform::set_proc_root("/proc");
    quillet::reset_chrome_process_state_for_tests();
  }
  // The process name in stat holds spaces and parentheses on purpose. The state letter comes after
  // the last closing parenthesis, so splitting at the first one or at spaces would read the wrong
  // field.
  void add(int pid, const std::string& cmdline, char state = 'S') const {
    dir.write(std::to_string(pid) + "/cmdline", cmdline);
    dir.write(std::to_string(pid) + "/stat", std::to_string(pid) + " (some (odd) name) " + state + " 1 2 3");
  }
  void remove(int pid) const { std::filesystem::remove_all(dir.path() / std::to_string(pid)); }
};

TEST(ChromeProcessScan, FindsChromeProcessesOfTheProfileFolderOnly) {
  FakeProc proc;
  // The three expected processes show the forms of the switch: its own argument with an equals
  // sign, inside one long argument, and as two arguments in a row.
  const std::string profile = "/home/u/.local/share/Gemini_Quillet/chrome_user_data";
  proc.add(101, nul_joined({"/opt/google/chrome/chrome", "--user-data-dir=" + profile, "--no-first-run"}));
  proc.add(102, nul_joined({"/opt/google/chrome/chrome --type=renderer --user-data-dir=" + profile}));  // folded argv
  proc.add(103, nul_joined({"/usr/bin/chromium", "--user-data-dir", profile}));
  proc.add(201, nul_joined({"/opt/google/chrome/chrome", "--user-data-dir=/home/u/other"}));  // other profile
  proc.add(202, nul_joined({"/usr/bin/vim", "--user-data-dir=" + profile}));                  // not Chrome
  proc.add(203, nul_joined({"/opt/google/chrome/chrome", profile}));                          // no switch
  proc.add(204, "");                                                                          // kernel thread
  // The command line would match, but "self" is not a process number and must not be taken for
  // one.
  proc.dir.write("self/cmdline", nul_joined({"/opt/google/chrome/chrome", "--user-data-dir=" + profile}));
  proc.dir.write("notapid/cmdline", "x");

  EXPECT_EQ(platform::query_chrome_pids_by_user_data_dir(profile), (std::set<platform::ProcessId>{101, 102, 103}));
  EXPECT_TRUE(platform::query_chrome_pids_by_user_data_dir("  ").empty());
}

TEST(ChromeProcessScan, QuoteInFolderStillMatches) {
  FakeProc proc;
  const std::string profile = "/home/o'brien/chrome_user_data";
  proc.add(7, nul_joined({"chrome", "--user-data-dir=" + profile}));
  EXPECT_EQ(platform::query_chrome_pids_by_user_data_dir(profile), (std::set<platform::ProcessId>{7}));
}

// Process 11 has ended but was not yet collected by its parent, and 99 has no folder; neither
// counts as alive. One living process in the set is enough for true, and an empty set gives false.
TEST(ChromeProcessScan, LivenessIgnoresZombiesAndMissingProcesses) {
  FakeProc proc;
  proc.add(11, "x", 'Z');
  proc.add(12, "x", 'S');
  EXPECT_FALSE(platform::query_any_process_alive({}));
  EXPECT_FALSE(platform::query_any_process_alive({11, 99}));
  EXPECT_TRUE(platform::query_any_process_alive({11, 12}));
  EXPECT_FALSE(quillet::any_pid_alive({}));
}

TEST(ChromeAliveCheck, TrueUntilSeenProcessesEndThenFalse) {
  FakeProc proc;
  TempDir profile;
  ScopedEnv env("CHROME_USER_DATA_DIR", profile.path().string());
  // With nothing seen yet there is no proof that Chrome has ended, so the answer is true.
  EXPECT_TRUE(quillet::chrome_alive_os_level()) << "no Chrome ever seen";

  proc.add(300, nul_joined({"chrome", "--user-data-dir=" + profile.path().string()}));
  quillet::reset_chrome_process_state_for_tests();  // skip the 1 s cache
  // This call is also what makes process 300 the remembered one; the steps below depend on it.
  EXPECT_TRUE(quillet::chrome_alive_os_level());

  proc.remove(300);
  // A later Chrome on the same profile is not the remembered one: the answer stays false.
  proc.add(301, nul_joined({"chrome", "--user-data-dir=" + profile.path().string()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // let the liveness cache expire
  EXPECT_FALSE(quillet::chrome_alive_os_level());
}

TEST(ChromeProcessCache, AnswersFromTheCacheWithinOneSecond) {
  FakeProc proc;
  const std::string profile = "/p/chrome_user_data";
  proc.add(40, nul_joined({"chrome", "--user-data-dir=" + profile}));
  EXPECT_EQ(quillet::find_chrome_pids_by_user_data_dir(profile).size(), 1u);
  proc.add(41, nul_joined({"chrome", "--user-data-dir=" + profile}));
  EXPECT_EQ(quillet::find_chrome_pids_by_user_data_dir(profile).size(), 1u) << "cached";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(quillet::find_chrome_pids_by_user_data_dir(profile).size(), 2u);
}

// No fake tree is made here, so this relies on the earlier tests having put the root back to
// /proc.
TEST(ChromeProcessScan, RealProcFindsAChildWithAMatchingCommandLine) {
  TempDir profile;
  const std::string arg = "--user-data-dir=" + profile.path().string();
  // The child blocks on reading this pipe, which keeps it alive until the parent closes the
  // writing end.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    // argv[0] "chrome" and the profile switch; the shell waits on its input without exec'ing.
    ::execl("/bin/sh", "chrome", "-c", "read line", "sh", arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  std::set<platform::ProcessId> found;
  // Between fork and exec the child still shows the command line of the test program, so the
  // search is repeated, for up to 100 times 20 ms, about two seconds.
  for (int i = 0; i < 100 && found.empty(); ++i) {
    found = platform::query_chrome_pids_by_user_data_dir(profile.path().string());
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(found, (std::set<platform::ProcessId>{child}));
  EXPECT_TRUE(platform::query_any_process_alive({child}));

  ::close(in[1]);  // ends `read`
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::query_any_process_alive({child}));
  EXPECT_TRUE(platform::query_chrome_pids_by_user_data_dir(profile.path().string()).empty());
}

}  // namespace
