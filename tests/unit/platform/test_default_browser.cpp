/*
 * Checks which addresses reach an opener and how a failing opener is reported. The first test
 * installs a callback that records addresses, so no browser starts. The second runs real
 * processes: a script named xdg-open, alone on PATH, plays success, an exit code and a death by
 * signal, for web addresses and folders alike.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/default_browser.h"
#include "support/test_support.h"

namespace {

namespace platform = quillet::platform;

struct RecordingOpener {
  std::vector<std::string> opened;
  // The installed callback holds this object's address, so the destructor has to replace it before
  // the recorder goes.
  RecordingOpener() {
    platform::set_browser_opener([this](const std::string& url, std::string&) {
      opened.push_back(url);
      return true;
    });
  }
  ~RecordingOpener() { platform::set_browser_opener({}); }
};

TEST(DefaultBrowser, OpensOnlyWebAddresses) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/page", true}, {"http://127.0.0.1:32112/import?token=t", true},
      {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},          {"--help", false},
      {"HTTPS://EXAMPLE.COM", false},     {"", false},
  };
  for (const auto& c : cases) {
    RecordingOpener recorder;
    std::string error;
    EXPECT_EQ(platform::open_in_default_browser(c.url, error), c.opened) << c.url;
    EXPECT_EQ(recorder.opened.size(), c.opened ? 1u : 0u) << c.url;
    // A refusal must also give its reason, not just return false.
    if (!c.opened) {
      EXPECT_FALSE(error.empty()) << c.url;
    }
  }
}

#ifndef _WIN32
// The system opener as the desktop provides it, played by a script in place of xdg-open: the
// program reports the opener's own verdict.
TEST(DefaultBrowser, TheSystemOpenersFailureIsReportedItsSuccessIsNot) {
  struct Case {
    const char* script;
    bool opened;
    const char* error;
  };
  // The opener's own stderr text is not part of the expected error; exit code 3 is. The last
  // script kills itself, so it leaves no exit code to report.
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", true, ""},
      {"#!/bin/sh\necho 'no method available for opening' >&2\nexit 3\n", false, "xdg-open failed (exit 3)"},
      {"#!/bin/sh\nkill -9 $$\n", false, "xdg-open ended by a signal"},
  };
  quillet::testing::TempDir dir;
  for (const auto& c : cases) {
    const std::filesystem::path opener = dir.path() / "xdg-open";
    quillet::testing::write_text(opener, c.script);
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // PATH holds just the temporary folder, so no installed xdg-open can be found first.
    quillet::testing::ScopedEnv path("PATH", dir.path().string());
    std::string error;
    EXPECT_EQ(platform::open_in_default_browser("https://example.com/", error), c.opened) << c.script;
    EXPECT_EQ(error, c.error);
    // Cleared because the second call is held to the same text, which would otherwise be left over
    // from the first.
    error.clear();
    EXPECT_EQ(platform::open_folder(dir.path(), error), c.opened) << c.script;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  EXPECT_FALSE(platform::open_folder(dir.path() / "no-such-folder", error));
  EXPECT_EQ(error, "not a folder");
}
#endif

}  // namespace
