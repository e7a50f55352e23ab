#include "nmh/program_probe.h"

#include "common/health_probe.h"

namespace quillet::nmh {

bool program_answers_health(unsigned short port, std::chrono::milliseconds timeout) {
  return tool_answers_health("127.0.0.1", port, "gemini_quillet", timeout);
}

}  // namespace quillet::nmh
