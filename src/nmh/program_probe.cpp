/*
 * Probes the program's receiver on the loopback address, repeats that until a deadline, and takes
 * the named lock that hosts share around a start.
 */
#include "nmh/program_probe.h"

#include <thread>

#include "common/health_probe.h"
#include "platform/single_instance.h"

namespace quillet::nmh {

bool program_answers_health(unsigned short port, std::chrono::milliseconds timeout) {
  return tool_answers_health("127.0.0.1", port, "gemini_quillet", timeout);
}

bool wait_for_program(unsigned short port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The deadline is tested only between rounds, so the last probe and its pause may run past
  // `limit`; a zero limit returns false without probing.
  while (std::chrono::steady_clock::now() < until) {
    if (program_answers_health(port, std::chrono::milliseconds(1000))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

std::shared_ptr<void> lock_program_start(std::chrono::milliseconds wait) {
  return platform::acquire_named_lock("Local\\gemini_quillet_nmh_start", wait);
}

}  // namespace quillet::nmh
