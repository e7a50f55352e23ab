#pragma once
// What a LocalReceiver holds, shared by its parts (lifecycle, built-in routes). Not for other folders.
#include <memory>
#include <mutex>
#include <string>

#include "core/receiver/bridge_info_file.h"
#include "core/receiver/http_server.h"
#include "core/receiver/local_receiver.h"
#include "core/receiver/receiver_queues.h"
#include "core/receiver/receiver_routes.h"

namespace quillet {

struct LocalReceiver::State {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string slug;
  std::string token;
  std::filesystem::path folder;
  std::size_t max_body = kDefaultMaxBodyBytes;
  ReceiverLimits limits;

  ReceiverQueues queues;
  std::unique_ptr<BridgeInfoWriter> info;
  RouteTable routes;

  std::mutex lifecycle_mutex;
  std::unique_ptr<HttpServer> server;
  bool listening = false;
  bool started = false;
  bool stopped = false;

  RouteContext route_context() const { return RouteContext{port, max_body, token, limits.json}; }
  Json describe(const std::optional<std::string>& last_event) const;
  void publish(const std::string& event, Json payload, const std::string& client_ip, const std::string& path);
  std::optional<CommandItem> pop_next_command();
};

/// @brief The receiver's own rows (health, bridge-info, next command, event intake) and the row of
/// last resort, which answers 404 after the checks.
void add_builtin_routes(LocalReceiver::State& state);

}  // namespace quillet
