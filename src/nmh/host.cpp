#include "nmh/host.h"

#include "common/json_reader.h"

namespace quillet::nmh {

namespace {

Json failure(const std::string& code) { return Json{{"ok", false}, {"error", code}}; }

}  // namespace

Json handle_request(const std::string& body, const HostOperations& ops) {
  // The message comes from the browser: linear-time reading, with small caps (a request has three keys).
  const JsonReadResult read = read_json_bounded(body, JsonReadLimits{16, 64, 1024});
  if (!read.ok()) return failure("invalid_json");
  const Json& request = read.value;
  if (!request.is_object()) return failure("invalid_request");
  const Json command = request.value("command", Json());
  if (!command.is_string()) return failure("command_required");

  unsigned short port = kDefaultReceiverPort;
  if (const auto it = request.find("port"); it != request.end()) {
    if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 65535)
      return failure("invalid_port");
    port = static_cast<unsigned short>(it->get<long long>());
  }

  const std::string name = command.get<std::string>();
  if (name != "start" && name != "ping") return failure("unknown_command");
  const Json user_asked = request.value("user_asked", Json(false));
  if (!user_asked.is_boolean()) return failure("invalid_request");
  const bool running = ops.program_answers(port);
  const bool quit_by_user = !running && ops.user_quit && ops.user_quit();
  if (name == "ping" || running) {
    Json answer{{"ok", true}, {"running", running}, {"started", false}};
    if (quit_by_user) answer["quit_by_user"] = true;
    return answer;
  }
  if (quit_by_user && !user_asked.get<bool>()) {
    Json answer = failure("quit_by_user");
    answer["quit_by_user"] = true;
    return answer;
  }
  const std::shared_ptr<void> start_lock = ops.lock_start ? ops.lock_start() : nullptr;
  // Another host may have started the program while this one waited for the lock.
  if (start_lock && ops.program_answers(port)) return Json{{"ok", true}, {"running", true}, {"started", false}};
  std::string error;
  if (!ops.start_program(port, error)) {
    Json answer = failure("start_failed");
    answer["detail"] = error.substr(0, 300);
    return answer;
  }
  // The lock is held until the program answers, so the next host finds it running.
  const bool answering = ops.wait_until_answering && ops.wait_until_answering(port);
  return Json{{"ok", true}, {"running", answering}, {"started", true}};
}

}  // namespace quillet::nmh
