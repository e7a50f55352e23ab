/*
 * Checks how the startup silence gets its length from the environment and that a profile folder
 * without a running Chrome gives no window placement.
 */
#include <gtest/gtest.h>

#include "core/browser/browser_utils.h"
#include "support/test_support.h"

namespace {

using quillet::testing::ScopedEnv;

TEST(StartupSilence, LengthComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    double seconds;
    std::optional<bool> silent;  // only where the answer does not depend on how long the run took
  };
  // Unset, empty and unreadable values all give 5 seconds, and spaces around a number are allowed.
  const std::vector<Case> cases = {
      {std::nullopt, 5.0, std::nullopt}, {"0", 0.0, false},       {" 3600 ", 3600.0, true},
      {"soon", 5.0, std::nullopt},       {"", 5.0, std::nullopt},
  };
  for (const auto& c : cases) {
    // Set anew on each pass, so the length must be read at the call and not remembered.
    ScopedEnv env("STARTUP_SILENCE_SECONDS", c.value);
    EXPECT_DOUBLE_EQ(quillet::startup_silence_seconds(), c.seconds) << c.value.value_or("(unset)");
    if (c.silent) {
      EXPECT_EQ(quillet::in_startup_silence(), *c.silent) << c.value.value_or("(unset)");
    }
  }
}

TEST(ChromeWindowPlacement, AbsentWhenNoChromeUsesTheProfile) {
  quillet::testing::TempDir profile;
  EXPECT_EQ(quillet::get_chrome_window_placement(profile.path().string()), std::nullopt);
}

}  // namespace
