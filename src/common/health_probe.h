#pragma once
// Whether one of the editions serves at an address: one GET /health over loopback HTTP, the answer's
// `tool` naming that edition. A stale port may be answered by another program, hence the name check.
#include <chrono>
#include <string>
#include <string_view>

namespace quillet {

/// @brief True when http://`host`:`port`/health answers 200 with `ok` true and a `tool` equal to
/// `tool` (any case) within `timeout`. Every failure (no answer, other program, bad host) is false.
bool tool_answers_health(const std::string& host, unsigned short port, std::string_view tool,
                         std::chrono::milliseconds timeout);

}  // namespace quillet
