#pragma once
// The edition's run-wide record, created by start-up.
#include <optional>
#include <string>

namespace quillet::gemini {

/// @brief The Chrome window rectangle recorded by the shutdown chain; all absent at first.
struct ChromeRect {
  std::optional<int> w;
  std::optional<int> h;
  std::optional<int> x;
  std::optional<int> y;
};

struct GeminiAppRuntime {
  std::string last_url_cache;  // the last URL this process persisted
  ChromeRect chrome_last_rect;
};

}  // namespace quillet::gemini
