#pragma once
// What the native-messaging host does with one request from the extension: answer whether the
// program runs, and start it when it does not.
#include <functional>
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
};

/// @brief The answer to one request body. Requests: {"command": "start"|"ping", "port": n}.
/// Answers carry `ok`, and `error` (lower case with underscores) when not ok.
Json handle_request(const std::string& body, const HostOperations& ops);

}  // namespace quillet::nmh
