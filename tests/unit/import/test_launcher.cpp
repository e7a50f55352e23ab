/*
 * Checks how an export archive reaches the edition that can import it. An edition is found through
 * a browser's host registration or through its bridge-info file, asked over /health whether it is
 * the one expected, and then reached at an address that carries its token. `handoff` returns that
 * address, while `open_any` opens it in the browser. The fixture provides empty data and config
 * folders, and small local servers play the running editions.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "core/import/launcher.h"
#include "platform/default_browser.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpServer;

/// A machine with no edition installed: its own application-data and browser-config folders.
class Launcher : public ::testing::Test {
 protected:
  // The opener stays set after a test ends, and one test installs a lambda that refers to its own
  // local vector. Clearing it here keeps later tests from calling into a destroyed object.
  void TearDown() override { platform::set_browser_opener({}); }

  /// An edition's receiver answering /health as `tool`, with its bridge-info file under `tool_id`.
  std::unique_ptr<LocalHttpServer> running_edition(const std::string& tool_id, const std::string& answered_tool) {
    // The handler runs after this function has returned, so it holds its own copy of the name.
    auto server = std::make_unique<LocalHttpServer>([answered_tool](const std::string& target) {
      if (target != "/health") return LocalHttpServer::Response{404, "text/plain", "no"};
      return LocalHttpServer::Response{200, "application/json", Json{{"ok", true}, {"tool", answered_tool}}.dump()};
    });
    // The port is known only once the server exists, so the file is written after it. The token
    // holds a / and a + so that an address with missing encoding shows up.
    write_bridge_info(tool_id, Json{{"host", "127.0.0.1"}, {"port", server->port()}, {"token", "tok/en+1"}});
    return server;
  }
  void write_bridge_info(const std::string& tool_id, const Json& info) {
    write_file(bridge_file(tool_id), info.dump());
  }
  fs::path bridge_file(const std::string& tool_id) { return home.root() / tool_id / "extension_bridge.json"; }
  static void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testing::write_text(path, text);
  }

  testing::ScopedDataHome home;
  testing::TempDir config;
  // This reads the path of `config`, so it has to be declared after it.
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
};

TEST_F(Launcher, PageAddressesEncodeTheTokenAndKeepTheArchivePathsSlashes) {
  // In the token + becomes %2B, / becomes %2F and = becomes %3D; a bare + in a query is often read
  // as a space. In the archive path the slashes stay, while spaces and brackets are encoded.
  const BridgeInfo info{"127.0.0.1", 32112, "a+b/c="};
  EXPECT_EQ(page_url(info), "http://127.0.0.1:32112/import?token=a%2Bb%2Fc%3D");
  EXPECT_EQ(page_url(info, "/tmp/my export/Takeout (1).zip"),
            "http://127.0.0.1:32112/import?token=a%2Bb%2Fc%3D&zip=/tmp/my%20export/Takeout%20%281%29.zip");
}

TEST_F(Launcher, AStartedEditionGetsNoneOfThisReceiversCoordinatesAndKnowsWhyItWasStarted) {
  testing::ScopedEnv port("QUILLET_LOCAL_RECEIVER_PORT", "32112");
  testing::ScopedEnv token("QUILLET_LOCAL_RECEIVER_TOKEN", "secret");
  // An unrelated variable, here to show that only the receiver's port and token are taken out.
  testing::ScopedEnv other("QUILLET_TEST_MODE", "1");
  const ChildEnvironment env = child_env();
  // `child_env` describes changes and not a whole environment: names to remove and pairs to add.
  EXPECT_NE(std::find(env.removed.begin(), env.removed.end(), "QUILLET_LOCAL_RECEIVER_PORT"), env.removed.end());
  EXPECT_NE(std::find(env.removed.begin(), env.removed.end(), "QUILLET_LOCAL_RECEIVER_TOKEN"), env.removed.end());
  EXPECT_EQ(std::find(env.removed.begin(), env.removed.end(), "QUILLET_TEST_MODE"), env.removed.end());
  EXPECT_EQ(env.added, (std::vector<std::pair<std::string, std::string>>{{"QUILLET_STARTED_FOR_IMPORT", "1"}}));
}

TEST_F(Launcher, BridgeInfoFilesMissingAFieldCountAsAbsent) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // Host, port and token are all needed, and the port must be a number that fits in 16 bits, which
  // 70000 does not. An extra field such as pid does no harm.
  const Case cases[] = {
      {"complete", R"({"host": "127.0.0.1", "port": 40000, "token": "t", "pid": 1})", true},
      {"no token", R"({"host": "127.0.0.1", "port": 40000})", false},
      {"port as text", R"({"host": "127.0.0.1", "port": "40000", "token": "t"})", false},
      {"port out of range", R"({"host": "127.0.0.1", "port": 70000, "token": "t"})", false},
      {"not JSON", "{host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the answer must come from the current text.
    write_file(bridge_file("ChatGPT_Quillet"), c.text);
    EXPECT_EQ(read_bridge_info("ChatGPT_Quillet").has_value(), c.readable);
  }
}

TEST_F(Launcher, AStalePortAnsweredByAnotherEditionIsNotRunning) {
  // The file says ChatGPT, but the server behind its port answers as Claude, as happens when a
  // port is taken over after an edition has stopped.
  auto claude = running_edition("ChatGPT_Quillet", "claude_quillet");
  ASSERT_TRUE(read_bridge_info("ChatGPT_Quillet").has_value());
  EXPECT_FALSE(is_alive(*read_bridge_info("ChatGPT_Quillet"), "ChatGPT_Quillet"));
  // This replaces the bridge-info file, so the next read gets the new port. The answered name
  // differs from the tool id in case only, and that counts as a match.
  auto chatgpt = running_edition("ChatGPT_Quillet", "chatgpt_quillet");
  EXPECT_TRUE(is_alive(*read_bridge_info("ChatGPT_Quillet"), "ChatGPT_Quillet"));
}

TEST_F(Launcher, AnEditionIsFoundThroughItsHostRegistrationOrItsBridgeInfo) {
  EXPECT_FALSE(find_target(ExportKind::chatgpt).has_value());
  EXPECT_FALSE(find_target(ExportKind::unknown).has_value());

  // The installed layout: <root>/nmh/host with the program in <root>.
  testing::TempDir install;
  const fs::path host = install.write("nmh/chatgpt_host", "#!/bin/sh\n");
  const fs::path program = install.write("chatgpt_quillet", "#!/bin/sh\n");
  // The registration names only the host. The program has to be worked out from that path:
  // nmh/chatgpt_host leads to chatgpt_quillet one folder up.
  write_file(config.path() / "google-chrome" / "NativeMessagingHosts" / "com.quillet.chatgpt_nmh.json",
             Json{{"name", "com.quillet.chatgpt_nmh"}, {"path", host.string()}}.dump());
  const auto registered = find_target(ExportKind::chatgpt);
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(registered->tool_id, "ChatGPT_Quillet");
  EXPECT_EQ(registered->app_exe, program);

  // A registration whose host is gone does not count; a bridge-info file alone does, without a program.
  fs::remove(host);
  EXPECT_FALSE(find_target(ExportKind::chatgpt).has_value());
  // Nothing is expected to listen on port 1, and the target is found all the same: `find_target`
  // tells where an edition is known, not whether it runs.
  write_bridge_info("ChatGPT_Quillet", Json{{"host", "127.0.0.1"}, {"port", 1}, {"token", "t"}});
  const auto by_file = find_target(ExportKind::chatgpt);
  ASSERT_TRUE(by_file.has_value());
  EXPECT_FALSE(by_file->app_exe.has_value());
}

TEST_F(Launcher, HandOffAnswersTheRunningEditionsPageOrWhyNot) {
  EXPECT_EQ(handoff(ExportKind::unknown, "/a.zip").reason, "not_installed");
  EXPECT_EQ(handoff(ExportKind::claude, "/a.zip").reason, "not_installed");

  // Known only by a bridge-info file nobody answers: there is no program to start.
  write_bridge_info("Claude_Quillet", Json{{"host", "127.0.0.1"}, {"port", 1}, {"token", "t"}});
  // With neither an answer nor a program to start, a leftover file is reported in the same way as
  // no edition at all.
  EXPECT_EQ(handoff(ExportKind::claude, "/a.zip").reason, "not_installed");

  // The live server's port replaces port 1 in the file, so the same call now succeeds.
  auto claude = running_edition("Claude_Quillet", "claude_quillet");
  const HandoffAnswer answer = handoff(ExportKind::claude, "/tmp/claude export.zip");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.url, "http://127.0.0.1:" + std::to_string(claude->port()) +
                            "/import?token=tok%2Fen%2B1&zip=/tmp/claude%20export.zip");
}

TEST_F(Launcher, TheLauncherOpensARunningEditionsPageFirstAndSaysWhenThereIsNone) {
  std::vector<std::string> opened;
  // Records the address in place of opening a browser, and reports success to the caller.
  platform::set_browser_opener([&](const std::string& url, std::string&) {
    opened.push_back(url);
    return true;
  });
  auto [none_ok, none_message] = open_any(ExportKind::takeout);
  EXPECT_FALSE(none_ok);
  EXPECT_EQ(none_message, launcher_message("not_installed"));

  // The preferred edition is not running; another one is: its page opens without starting anything.
  testing::TempDir install;
  // `own` points to an empty file. If `open_any` tried to start it before looking for running
  // editions, the next check would fail.
  const HandoffTarget own{ExportKind::takeout, "Gemini_Quillet", install.write("never_started", "")};
  auto claude = running_edition("Claude_Quillet", "claude_quillet");
  auto [ok, message] = open_any(ExportKind::takeout, own);
  EXPECT_TRUE(ok) << message;
  ASSERT_EQ(opened.size(), 1u);
  // No archive was passed, so the address ends after the token.
  EXPECT_EQ(opened[0], "http://127.0.0.1:" + std::to_string(claude->port()) + "/import?token=tok%2Fen%2B1");

  // Nothing answers and the one program there cannot start.
  claude.reset();
  auto [failed, why] = open_any(ExportKind::takeout, own);
  EXPECT_FALSE(failed);
  // The message differs from the not_installed one above because a program was there to try.
  // Nothing more may have been opened.
  EXPECT_EQ(why, launcher_message("start_failed_any"));
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace quillet
