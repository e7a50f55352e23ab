#pragma once
// One event as the extension posted it, immutable once made.
#include <string>

#include "common/json.h"

namespace quillet {

// The check reports the implicit members of any record that holds a Json value: it follows Json's own
// code into throwing paths those members never take.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ReceiverEvent {
  std::string event;             // the name as sent: not trimmed, case kept
  Json body = Json();            // the whole posted body, `token` and `event` included
  std::string received_at = {};  // UTC, ISO 8601 in whole seconds with the offset +00:00
  std::string client_ip = {};
  std::string path = {};  // request path with its query
};

/// @brief The current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00" (receipt and queueing times).
std::string receipt_time_now();

}  // namespace quillet
