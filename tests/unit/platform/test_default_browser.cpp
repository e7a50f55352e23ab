#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/default_browser.h"

namespace {

namespace platform = quillet::platform;

struct RecordingOpener {
  std::vector<std::string> opened;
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
    if (!c.opened) {
      EXPECT_FALSE(error.empty()) << c.url;
    }
  }
}

}  // namespace
