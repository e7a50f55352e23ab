#pragma once
// The loopback HTTP receiver: the one channel between the program and the browser extension.
// It queues the extension's events, hands out the program's commands and keeps the bridge-info
// file that tells other local programs where it listens.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "core/receiver/http_server.h"
#include "core/receiver/http_types.h"
#include "core/receiver/receiver_event.h"
#include "core/receiver/receiver_queues.h"
#include "core/receiver/receiver_routes.h"

namespace quillet {

inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{16} * 1024 * 1024;

/// @brief The transport's limits, plus the caps on a JSON body, which apply before its token is compared.
struct ReceiverLimits : HttpLimits {
  JsonReadLimits json{.max_depth = 200, .max_keys_per_object = 100'000, .max_values = 2'000'000};
};

struct ReceiverOptions {
  std::string state_subdir;  // folder below the local application-data folder; the tool id when empty
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  std::optional<unsigned short> port;  // when absent: QUILLET_LOCAL_RECEIVER_PORT or the default port
  ReceiverLimits limits;
};

/// @brief The port the receiver uses: the environment's QUILLET_LOCAL_RECEIVER_PORT when set and not blank,
/// else the registered default port (32112), plus 100 in a test installation; an unreadable value gives the default.
unsigned short resolve_receiver_port();

class LocalReceiver {
 public:
  /// @brief Resolves the state folder and the token (reusing the token file when it belongs to this tool).
  /// Binds nothing: `listen` does, so routing can be used without a socket.
  explicit LocalReceiver(ReceiverOptions options = {});
  ~LocalReceiver();
  LocalReceiver(const LocalReceiver&) = delete;
  LocalReceiver& operator=(const LocalReceiver&) = delete;

  /// @brief Binds 127.0.0.1 exclusively on the configured port (0 picks a free one). Throws on failure.
  void listen();
  /// @brief Writes the bridge-info file and starts the serving thread `localhost_receiver`. Idempotent.
  void start();
  /// @brief Once: stops serving, waits up to 2 s, writes the token file, deletes the bridge-info file.
  void stop();

  const std::string& host() const;
  unsigned short port() const;
  const std::string& token() const;
  const std::filesystem::path& info_path() const;
  std::size_t max_body_bytes() const;
  /// @brief Adds a route row (the import routes, for one); it gets the same checks as the built-in rows.
  void add_route(RouteRow row);

  void publish(const std::string& event, Json payload, const std::string& client_ip, const std::string& path);
  std::vector<ReceiverEvent> drain_widget_actions();
  std::vector<ReceiverEvent> drain_events();
  CommandItem enqueue_command(const std::string& command, const Json& payload = Json::object());
  std::optional<CommandItem> pop_next_command();
  std::size_t pending_command_count() const;
  /// @brief Waits until the bridge-info file reflects every change so far; false when `timeout` passed first.
  bool flush_bridge_info(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// @brief Merges a map of updates; anything but a map is ignored.
  void set_widget_state(const Json& updates);
  Json get_widget_state() const;

  /// @brief The checks that need only the head (origin, method, Host, framing and size of the body, a
  /// token in the query). Absent: read `body_length` bytes, then call `handle`.
  std::optional<Response> check_head(const RequestHead& head, std::size_t& body_length) const;
  /// @brief Answers one complete request: the routing, every check of its row, then the row's handler.
  Response handle(const Request& request);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

/// @brief Builds, binds and starts the receiver and arranges for `stop` at process exit. Throws when
/// the port cannot be bound.
std::shared_ptr<LocalReceiver> start_local_receiver(const std::string& state_subdir = {},
                                                    std::size_t max_body_bytes = kDefaultMaxBodyBytes);

}  // namespace quillet
