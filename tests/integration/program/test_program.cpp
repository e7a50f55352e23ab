// The real program, started as a process without a display: single instance, receiver, main loop
// and the way out through a closed chat tab.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/local_http_server.h"
#include "support/test_paths.h"
#include "support/test_support.h"

// Each test runs the built program as a child process and judges it from outside: by its exit
// code, its captured output, its HTTP answers and the files it leaves. `ProgramRun::start` builds
// a private environment, forks and returns an index, which the other helpers use to find the child
// again. The usual order is `start`, then `serving` or `main_loop_running`, then `post_event`,
// then `wait_exit`, since an event needs the token that the running program writes to its
// bridge-info file. A `tab_closed` event is the normal way to end a child. Runs within one test
// share the same home folder and instance name, which is what lets them collide or inherit
// leftovers.
extern char** environ;

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillet::testing::slurp;
using quillet::testing::TempDir;

const fs::path kProgram = quillet::testing::binary_dir() / "bin" / "gemini_quillet";
// Sanitizer builds start slowly on a busy machine; every wait below ends at its deadline.
constexpr auto kStartDeadline = 90s;
constexpr auto kExitDeadline = 60s;

// Tries `done` about every 100 ms and once more after the deadline, so a condition that turns true
// during the last sleep still counts. A deadline of zero skips the loop and gives exactly one
// check. A slow `done` can overrun the deadline, because time is compared only between calls.
bool poll_until(const std::function<bool()>& done, std::chrono::steady_clock::duration deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// A socket listening on a free loopback port; closed on destruction (or by `release`).
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused port; `getsockname` below reads back which one it
    // chose.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~PortHolder() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    // The reset to -1 makes a second `release` harmless, so the destructor cannot close a
    // descriptor number that has since been reused.
    fd_ = -1;
  }
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// The holder closes its socket on return, which leaves the number free for the child to bind.
unsigned short free_port() {
  PortHolder holder;
  return holder.port();
}

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One HTTP/1.0 exchange on 127.0.0.1; status 0 when nothing answered.
HttpAnswer http(unsigned short port, const std::string& method, const std::string& path, const std::string& body = {}) {
  HttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Each `recv` waits at most 10 seconds, so a server that accepts but stays silent ends the read
  // loop instead of hanging the test.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, and that
  // close is what ends the read loop below.
  std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (method == "POST")
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The status starts at offset 9: in "HTTP/1.1 200 OK" the first nine characters are "HTTP/1.1 ",
  // and `atoi` stops after 200. Anything shorter or without the prefix keeps status 0.
  if (raw.rfind("HTTP/", 0) == 0 && raw.size() > 12) answer.status = std::atoi(raw.c_str() + 9);
  if (auto split = raw.find("\r\n\r\n"); split != std::string::npos) answer.body = raw.substr(split + 4);
  return answer;
}

// Every instance of one test shares a data folder and a single-instance name of its own, so tests
// running side by side never see each other.
class ProgramRun : public ::testing::Test {
 protected:
  TempDir home;
  std::string instance_suffix =
      "t" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();

  // Children are addressed by index rather than by reference, because a later `start` grows the
  // vector and may move its elements.
  struct Child {
    pid_t pid = -1;
    fs::path output;
    std::optional<int> exit_code;  // set once reaped
  };
  std::vector<Child> children;

  // Ends whatever a failed assertion left running. The body runs before the members are destroyed,
  // so the children are gone before `home` is. The `pid > 0` test matters: after a failed fork the
  // pid is -1, and `kill(-1, ...)` would signal every process the user may signal. Children
  // already reaped are skipped, since their pid may belong to another process by now.
  ~ProgramRun() override {
    for (auto& child : children)
      if (!child.exit_code && child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
      }
  }

  std::size_t start(unsigned short port, const std::vector<std::string>& args = {},
                    const std::vector<std::string>& extra_env = {}) {
    Child child;
    child.output = home.path() / ("output_" + std::to_string(children.size()) + ".txt");
    std::vector<std::string> env;
    // Copies the parent's environment without the display, data folder and program settings of the
    // shell that runs the tests. Entries are matched by prefix, so "QUILLET_" drops the whole
    // family, while names ending in "=" drop just that variable.
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "LOCALAPPDATA=", "APPDATA=",
                               "QUILLET_", "Gemini_Quillet_DATA_DIR=", "LANGUAGE=", "SAVE_DIRECTORY="})
        if (entry.rfind(drop, 0) == 0) goto skip;
      env.push_back(entry);
    skip:;
    }
    env.push_back("LOCALAPPDATA=" + (home.path() / "local").string());
    env.push_back("APPDATA=" + (home.path() / "roaming").string());
    env.push_back("QUILLET_TEST_MODE=1");
    env.push_back("SAVE_DIRECTORY=" + save_dir().string());
    env.push_back("QUILLET_TEST_INSTANCE_SUFFIX=" + instance_suffix);
    env.push_back("QUILLET_LOCAL_RECEIVER_PORT=" + std::to_string(port));
    env.push_back("QUILLET_SKIP_EXTENSION_SETUP_PROMPT=1");
    // A leak report at exit would turn the exit code nonzero in sanitizer builds and fail the
    // checks for 0.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    std::vector<std::string> argv_text{kProgram.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into `argv_text`, and those of `envp` into `env`, so neither vector may
    // change between here and `execve`. Both arrays need the closing null.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
      // Standard output and error share one file, so messages from either stream can be found
      // through `output`.
      FILE* out = std::fopen(child.output.c_str(), "w");
      if (out) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(out), 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    child.pid = pid;
    children.push_back(child);
    return children.size() - 1;
  }

  // Exit code once the child ended within the deadline; absent when it still runs.
  std::optional<int> wait_exit(std::size_t index, std::chrono::steady_clock::duration deadline = kExitDeadline) {
    Child& child = children[index];
    // Reaps without blocking: `waitpid` with WNOHANG returns 0 while the child runs and its pid
    // once it ended. A signal death is stored as 128 plus the signal number, so SIGKILL gives 137.
    // The stored code makes later calls return at once, as a child can be reaped only once.
    poll_until(
        [&] {
          if (child.exit_code) return true;
          int status = 0;
          if (::waitpid(child.pid, &status, WNOHANG) == child.pid)
            child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return child.exit_code.has_value();
        },
        deadline);
    return child.exit_code;
  }

  void kill_now(std::size_t index) {
    ::kill(children[index].pid, SIGKILL);
    // Waiting here reaps the child, so it is fully gone before the next start and the destructor
    // leaves its pid alone.
    wait_exit(index);
  }

  std::string output(std::size_t index) const { return slurp(children[index].output); }

  bool serving(unsigned short port) {
    // A refused connection yields status 0, so polling simply continues until the receiver
    // listens.
    return poll_until([&] { return http(port, "GET", "/health").status == 200; }, kStartDeadline);
  }

  // The receiver answers before the main loop has seeded the widget state; this waits for the loop.
  bool main_loop_running(std::size_t index) {
    return poll_until([&] { return output(index).find("Main loop running") != std::string::npos; }, kStartDeadline);
  }

  fs::path state_dir() const { return home.path() / "local" / "Gemini_Quillet"; }
  fs::path save_dir() const { return home.path() / "saves"; }

  // Posts an event with the token that the bridge-info file gives.
  HttpAnswer post_event(unsigned short port, const std::string& event, const Json& payload = Json::object()) {
    // The file is read anew on each call. It must exist by then, so call this after `serving` has
    // returned true.
    const Json info = Json::parse(slurp(state_dir() / "extension_bridge.json"));
    const Json body{{"token", info.at("token")}, {"event", event}, {"payload", payload}};
    return http(port, "POST", "/event", body.dump());
  }
};

TEST_F(ProgramRun, ASecondInstanceIsRefusedWhileTheFirstKeepsServing) {
  const unsigned short port = free_port();
  const std::size_t first = start(port);
  ASSERT_TRUE(serving(port)) << output(first);
  EXPECT_NE(output(first).find("offscreen"), std::string::npos) << "the headless choice is logged";

  // A port of its own rules out a port clash as the reason for the refusal. An absent exit code
  // never equals 0, so the assertion below also fails on a timeout.
  const std::size_t second = start(free_port());
  ASSERT_EQ(wait_exit(second), 0) << output(second);
  EXPECT_NE(output(second).find("Quillet（Gemini）は既に起動中です。二重起動はできません。"), std::string::npos)
      << output(second);

  // A copy the native host started while this one was coming up ends without a word.
  const std::size_t from_host = start(free_port(), {}, {"QUILLET_SPAWNED_BY_NMH=1"});
  ASSERT_EQ(wait_exit(from_host), 0) << output(from_host);
  EXPECT_EQ(output(from_host).find("既に起動中"), std::string::npos) << output(from_host);

  const std::size_t reset = start(free_port(), {"--reset-profile"});
  ASSERT_EQ(wait_exit(reset), 0) << output(reset);
  EXPECT_NE(output(reset).find("リセット処理を実行できません"), std::string::npos) << output(reset);
  EXPECT_FALSE(fs::exists(state_dir() / "chrome_user_data")) << "a refused reset must touch nothing";

  EXPECT_EQ(http(port, "GET", "/health").status, 200) << "the first instance is unaffected";
  // With a zero deadline this is a single check that the process has not ended; the fixture's
  // destructor stops it afterwards.
  EXPECT_FALSE(wait_exit(first, 0s).has_value());
}

TEST_F(ProgramRun, ATakenPortStillReachesTheMainLoop) {
  // Stays in scope for the whole test, so the port remains occupied while the child tries to bind
  // it.
  PortHolder taken;
  const std::size_t run = start(taken.port());
  ASSERT_TRUE(poll_until([&] { return output(run).find("Main loop running") != std::string::npos; }, kStartDeadline))
      << output(run);
  EXPECT_NE(output(run).find("Failed to start local receiver"), std::string::npos);
  EXPECT_FALSE(fs::exists(state_dir() / "extension_bridge.json"));

  ::kill(children[run].pid, SIGTERM);  // without a receiver only an outside stop ends the loop
  // Exit code 0 shows that the program handled the signal and left normally; death by SIGTERM
  // would be reported as 143 (128 + 15).
  EXPECT_EQ(wait_exit(run), 0) << output(run);
}

TEST_F(ProgramRun, AClosedTabEndsTheProgramCleanly) {
  const unsigned short port = free_port();
  // Only the whole argument is a maintenance switch; this one must not reset anything.
  const std::size_t run = start(port, {"--reset-profile=1"});
  ASSERT_TRUE(serving(port)) << output(run);
  ASSERT_TRUE(main_loop_running(run)) << output(run);
  EXPECT_FALSE(fs::exists(state_dir() / "chrome_user_data"));
  // Read before the tab closes, because the file is gone after the exit. The token is compared at
  // the end with the one kept in the separate token file.
  const std::string token = Json::parse(slurp(state_dir() / "extension_bridge.json")).at("token");

  const HttpAnswer answer = post_event(port, "tab_closed");
  ASSERT_EQ(answer.status, 202) << answer.body;
  const Json accepted = Json::parse(answer.body);
  // The null default turns a missing path into a plain mismatch instead of an exception.
  EXPECT_EQ(accepted.value("/widget_state/capabilities"_json_pointer, Json()),
            (Json{{"realtime", true}, {"toggle_topmost", true}}))
      << "the main loop seeded the widget state";

  ASSERT_EQ(wait_exit(run), 0) << output(run);
  EXPECT_FALSE(fs::exists(state_dir() / "extension_bridge.json")) << "the bridge-info file is removed at exit";
  const std::string token_file = slurp(state_dir() / "extension_bridge_token.json");
  ASSERT_FALSE(token_file.empty());
  EXPECT_EQ(Json::parse(token_file).at("token"), token);
}

TEST_F(ProgramRun, AMaintenanceSwitchRunsAndEndsWithoutAReceiver) {
  const unsigned short port = free_port();
  const std::size_t run = start(port, {"--reset-dialog-geometry"});
  // No event is posted here: the process has to end by itself.
  ASSERT_EQ(wait_exit(run), 0) << output(run);
  EXPECT_NE(output(run).find("WINDOW_GEOMETRIES"), std::string::npos) << "the reset reported its result";
  EXPECT_EQ(output(run).find("Local receiver started"), std::string::npos) << output(run);
  EXPECT_FALSE(fs::exists(state_dir() / "extension_bridge.json"));
}

TEST_F(ProgramRun, AKilledInstanceDoesNotBlockTheNextStart) {
  const unsigned short port = free_port();
  const std::size_t killed = start(port);
  ASSERT_TRUE(serving(port)) << output(killed);
  kill_now(killed);

  // The new run uses another port but the same home folder and instance name, so it meets whatever
  // the killed process left behind.
  const unsigned short next_port = free_port();
  const std::size_t next = start(next_port);
  ASSERT_TRUE(serving(next_port)) << output(next);
  EXPECT_EQ(output(next).find("already running"), std::string::npos);
  ASSERT_EQ(post_event(next_port, "tab_closed").status, 202);
  EXPECT_EQ(wait_exit(next), 0) << output(next);
}

TEST_F(ProgramRun, AWidgetPressSavesAndTheLoopKeepsRunning) {
  const unsigned short port = free_port();
  const std::size_t run = start(port);
  ASSERT_TRUE(serving(port)) << output(run);
  const Json snapshot{
      {"url", "https://gemini.google.com/app/program1"},
      {"title", "Program save"},
      {"messages", Json::array({{{"role", "user"}, {"text", "Hello"}}, {{"role", "assistant"}, {"text", "Hi"}}})}};
  ASSERT_EQ(post_event(port, "widget_save_open", {{"snapshot", snapshot}}).status, 202);
  // The file name derives from the snapshot's title. Its appearance in the output is the signal to
  // look in the save folder.
  ASSERT_TRUE(poll_until([&] { return output(run).find("Program save.html") != std::string::npos; }, 30s))
      << output(run);
  bool written = false;
  for (const auto& entry : fs::recursive_directory_iterator(save_dir()))
    written = written || entry.path().filename().string().find("Program save.html") != std::string::npos;
  EXPECT_TRUE(written);
  // The save is in the import ledger, and the import routes are mounted behind the token.
  const auto ledger_has_save = [&] {
    // Searches the whole home folder, so the test does not depend on where the ledger lives. The
    // expected key ends in "program1", the last part of the snapshot's URL.
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      if (entry.path().filename() == "import_index.json" &&
          slurp(entry.path()).find("gemini:program1") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(poll_until(ledger_has_save, 30s));
  const std::string token = Json::parse(slurp(state_dir() / "extension_bridge.json")).at("token");
  EXPECT_EQ(http(port, "GET", "/import/api/formats?token=" + token).status, 200);
  EXPECT_EQ(http(port, "GET", "/import/api/formats").status, 403);
  // Presses that arrive while the save-complete notice is still open are dropped, so the press is
  // repeated until the loop takes one.
  EXPECT_TRUE(poll_until(
      [&] {
        // The receiver answers 202 even for a press that the loop drops, so only the output shows
        // whether one was taken.
        EXPECT_EQ(post_event(port, "widget_bogus").status, 202);
        return output(run).find("Unknown widget action") != std::string::npos;
      },
      30s))
      << output(run);
  EXPECT_EQ(http(port, "GET", "/health").status, 200);
  ASSERT_EQ(post_event(port, "tab_closed").status, 202);
  EXPECT_EQ(wait_exit(run), 0) << output(run);
}

TEST_F(ProgramRun, TheUpdateCheckRunsBeforeTheMainLoopAndNeverHoldsItUp) {
  using Response = testing::LocalHttpServer::Response;
  testing::LocalHttpServer server(
      [](const std::string& target) {
        Response response;
        response.body = R"({"latest_version": {"Gemini_Quillet": "999.0"}, "github_url": "https://github.example/q"})";
        // The delay of 120 s is longer than the 90 s of `kStartDeadline`, so a program that waited
        // for this answer would fail `main_loop_running`.
        if (target == "/silent.json") response.delay = 120s;  // never answers while the program waits
        if (target == "/huge.json") response.streamed_bytes = 100u * 1024 * 1024;
        return response;
      },
      testing::LocalHttpServer::Tls{});
  struct Case {
    const char* name;
    bool enabled;
    const char* path;
    const char* expected_line;  // in the program's output; null: the check made no request
  };
  const Case cases[] = {
      {"newer version", true, "/version.json", "Update notice not shown (no display)"},
      {"server never answers", true, "/silent.json", "update check: no version document"},
      {"100 MB document", true, "/huge.json", "version document too large"},
      {"check off", false, "/version.json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves all the cases, so requests are counted as a difference from this value.
    const std::size_t before = server.targets().size();
    fs::create_directories(state_dir() / "test");
    // Rewriting the file leaves just this one key, so a check time found later was written by this
    // run and not by an earlier case.
    testing::write_text(state_dir() / "test" / "settings.json", Json{{"UPDATE_CHECK_ENABLED", c.enabled}}.dump());
    const unsigned short port = free_port();
    const std::size_t run =
        start(port, {},
              {"QUILLET_TEST_UPDATE_URL=" + server.url(c.path),
               "QUILLET_TEST_UPDATE_CA_FILE=" + server.ca_file().string(), "QUILLET_TEST_LOCAL_FETCH=1"});
    ASSERT_TRUE(main_loop_running(run)) << output(run);
    // Taken once the main loop line is present, so the order of the two lines can be compared
    // within one fixed text.
    const std::string out = output(run);
    if (c.expected_line) {
      EXPECT_EQ(server.targets().size(), before + 1);
      EXPECT_NE(out.find(c.expected_line), std::string::npos) << out;
      const Json settings = Json::parse(slurp(state_dir() / "test" / "settings.json"));
      EXPECT_FALSE(settings.value("UPDATE_CHECK_LAST_CHECKED_AT", std::string()).empty()) << settings.dump();
      EXPECT_LT(out.find(c.expected_line), out.find("Main loop running")) << "the check comes before the loop";
    } else {
      EXPECT_EQ(server.targets().size(), before) << "the check is off: nothing is sent";
    }
    // The child must be gone before the next case, which starts under the same instance name and
    // would otherwise be refused.
    ASSERT_EQ(post_event(port, "tab_closed").status, 202);
    EXPECT_EQ(wait_exit(run), 0) << out;
  }
}

}  // namespace
}  // namespace quillet
