#pragma once
// Whether the program already serves on a port (one GET /health on the loopback address), waiting for
// it after a start, and the lock that lets one host at a time start it.
#include <chrono>
#include <memory>

namespace quillet::nmh {

/// @brief True when 127.0.0.1:`port` answers GET /health with 200 and the program's own tool name.
bool program_answers_health(unsigned short port, std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

/// @brief Asks /health again and again until the program answers or `limit` has passed.
bool wait_for_program(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(20));

/// @brief The start lock shared by every host of this user's browsers, waited for up to `wait`
/// (longer than a start takes); nothing when it could not be had.
std::shared_ptr<void> lock_program_start(std::chrono::milliseconds wait = std::chrono::seconds(25));

}  // namespace quillet::nmh
