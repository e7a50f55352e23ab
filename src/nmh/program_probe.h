#pragma once
// Whether the program already serves on a port: one GET /health on the loopback address.
#include <chrono>

namespace quillet::nmh {

/// @brief True when 127.0.0.1:`port` answers GET /health with 200 and the program's own tool name.
bool program_answers_health(unsigned short port, std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

}  // namespace quillet::nmh
