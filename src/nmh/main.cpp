// The native-messaging host com.quillet.gemini_nmh: the browser starts it for the extension's
// message, it answers whether the program runs and starts the program when it does not.
#include <iostream>
#include <string>

#include "common/env.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "core/startup/user_quit.h"
#include "nmh/host.h"
#include "nmh/native_messaging.h"
#include "nmh/program_probe.h"
#include "platform/detached_process.h"
#include "platform/folders.h"

namespace {

#ifdef _WIN32
constexpr const char* kProgramName = "gemini_quillet.exe";
#else
constexpr const char* kProgramName = "gemini_quillet";
#endif

bool start_program(unsigned short port, std::string& error) {
  const auto program = quillet::platform::app_dir() / kProgramName;
  std::vector<std::pair<std::string, std::string>> env{{"QUILLET_SPAWNED_BY_NMH", "1"}};
  // The extension looks for the program on this port; a port the user set for the program wins.
  if (!quillet::get_env("QUILLET_LOCAL_RECEIVER_PORT"))
    env.emplace_back("QUILLET_LOCAL_RECEIVER_PORT", std::to_string(port));
  return quillet::platform::start_detached_process(program, {}, env, error);
}

std::string read_error_code(quillet::nmh::ReadStatus status) {
  switch (status) {
    case quillet::nmh::ReadStatus::too_large:
      return "message_too_large";
    case quillet::nmh::ReadStatus::invalid_utf8:
      return "invalid_utf8";
    default:
      return "truncated_message";
  }
}

}  // namespace

int main() {
  using namespace quillet::nmh;
  quillet::platform::set_binary_stdio();
  std::ios::sync_with_stdio(false);
  // The data folder (where the program leaves the person's Quit) follows the program's tool id.
  quillet::register_tool(quillet::Json{{"tool_id", "Gemini_Quillet"}});
  const HostOperations ops{[](unsigned short port) { return program_answers_health(port); }, start_program,
                           [] { return quillet::user_quit_remembered(quillet::data_dir()); },
                           [] { return lock_program_start(); },
                           [](unsigned short port) { return wait_for_program(port); }};
  while (true) {
    ReadResult message = read_message(std::cin);
    if (message.status == ReadStatus::end_of_input) return 0;
    if (message.status != ReadStatus::ok) {
      // The stream cannot be trusted past a bad frame: answer once and end.
      write_message(std::cout, quillet::Json{{"ok", false}, {"error", read_error_code(message.status)}}.dump());
      return 1;
    }
    if (!write_message(std::cout, handle_request(message.body, ops).dump())) return 1;
  }
}
