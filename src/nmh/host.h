#pragma once
// What the native-messaging host does with one request from the extension: answer whether the
// program runs, and start it when it does not.
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"

namespace quillet::nmh {

/// The default port of the program's receiver, used when the request names none.
constexpr unsigned short kDefaultReceiverPort = 32112;

struct HostOperations {
  /// True when the program's receiver answers /health on the port.
  std::function<bool(unsigned short port)> program_answers;
  /// Starts the program detached; false with `error` set on failure.
  std::function<bool(unsigned short port, std::string& error)> start_program;
  /// True while the person's Quit from the program's menu stands; empty: never.
  std::function<bool()> user_quit;
  /// Takes the lock that lets one host at a time start the program (waiting for it a while); the
  /// holder lets go when destroyed. Nothing: start without it.
  std::function<std::shared_ptr<void>()> lock_start;
  /// Waits until the program answers /health on the port, a while at most; true when it does.
  std::function<bool(unsigned short port)> wait_until_answering;
};

/// @brief The answer to one request body. Requests: {"command": "start"|"ping", "port": n,
/// "user_asked": bool}. Answers carry `ok`, `running` and `started` (and `quit_by_user`
/// while it stands), and `error` (lower case with underscores) when not ok. After the person quit the program from its
/// menu, a start the person did not ask for is refused with `quit_by_user`, so a chat page opening does not bring back
/// a program the person ended. A start happens under the start lock and waits for the program to answer before the
/// lock goes, so a burst of start requests (one host each) starts the program once; `running` tells whether it
/// answers.
Json handle_request(const std::string& body, const HostOperations& ops);

}  // namespace quillet::nmh
