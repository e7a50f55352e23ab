// How the native host finds a running program and starts one: a real loopback server and real
// processes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "nmh/program_probe.h"
#include "platform/detached_process.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using testing::LocalHttpServer;

TEST(ProgramProbe, OnlyTheProgramsOwnHealthAnswerCounts) {
  struct Case {
    const char* name;
    LocalHttpServer::Response response;
    bool expected;
  };
  const Case cases[] = {
      {"the program", {200, "application/json", R"({"ok": true, "tool": "gemini_quillet", "version": 1})"}, true},
      {"another edition", {200, "application/json", R"({"ok": true, "tool": "chatgpt_quillet", "version": 1})"}, false},
      {"an error answer", {503, "application/json", R"({"ok": false, "error": "receiver_unavailable"})"}, false},
      {"not JSON", {200, "text/html", "<html>hello</html>"}, false},
      {"too slow",
       {200, "application/json", R"({"ok": true, "tool": "gemini_quillet"})", {}, std::chrono::seconds(3)},
       false},
  };
  // A new server each round keeps one answer from reaching the next case, and it dies before the
  // case its handler refers to.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any target but /health gets 404, so a probe that asked for another path would fail the first
    // case.
    LocalHttpServer server([&](const std::string& target) {
      return target == "/health" ? c.response : LocalHttpServer::Response{404, "text/plain", "no"};
    });
    // The probe may wait 800 ms, so the answer held back for 3 s counts as none, even though it
    // names the right tool.
    EXPECT_EQ(nmh::program_answers_health(server.port(), std::chrono::milliseconds(800)), c.expected);
  }
  // The port number outlives its server: the inner block destroys the server, and the probe then
  // meets a port that was just valid but has no listener.
  unsigned short closed_port;
  {
    LocalHttpServer gone([](const std::string&) { return LocalHttpServer::Response{}; });
    closed_port = gone.port();
  }
  EXPECT_FALSE(nmh::program_answers_health(closed_port, std::chrono::milliseconds(800)));
}

TEST(DetachedProcess, StartsWithTheChangedEnvironmentInItsOwnFolderAndReportsAMissingProgram) {
  testing::TempDir dir;
  // Set in the parent so that the child would inherit it; the shell's ${...-gone} yields "gone"
  // just when the variable is unset, not when it is empty.
  testing::ScopedEnv removed("QUILLET_LOCAL_RECEIVER_PORT", "32112");
  const auto out = dir.path() / "env.txt";
  std::string error;
  // With sh -c the argument after the script becomes $0, which hands over the output path without
  // quoting it inside the script.
  ASSERT_TRUE(platform::start_detached_process(
      "/bin/sh",
      {"-c",
       "echo \"$QUILLET_SPAWNED_BY_NMH:$HOME_SET:${QUILLET_LOCAL_RECEIVER_PORT-gone}:$(pwd -P)\" > \"$0\"; "
       "test -t 1 || echo detached >> \"$0\"",
       out.string()},
      {{"QUILLET_SPAWNED_BY_NMH", "1"}, {"HOME_SET", "yes"}}, error, {"QUILLET_LOCAL_RECEIVER_PORT"}))
      << error;
  std::string text;
  // The start does not wait for the child, so the file is polled for up to 100 x 50 ms = 5 s.
  // "detached" is written last, so the first line is complete once it shows.
  for (int i = 0; i < 100 && text.find("detached") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = testing::slurp(out);
  }
  // pwd -P prints the resolved folder, so /bin is made canonical too; on many systems it is a link
  // to /usr/bin.
  EXPECT_EQ(text, "1:yes:gone:" + std::filesystem::canonical("/bin").string() + "\ndetached\n");

  error.clear();
  EXPECT_FALSE(platform::start_detached_process(dir.path() / "no_such_program", {}, {}, error));
  EXPECT_NE(error.find("no_such_program"), std::string::npos) << error;
}

}  // namespace
}  // namespace quillet
