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
#include "core/receiver/http_types.h"
#include "core/receiver/receiver_event.h"

namespace quillet {

inline constexpr std::size_t kDefaultMaxBodyBytes = 16 * 1024 * 1024;
inline constexpr const char* kReceiverServerName = "GeminiQuilletReceiver/1.0";
inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

/// @brief One queued command as the extension receives it.
struct CommandItem {
  std::string command;  // trimmed
  Json payload = Json::object();
  std::string queued_at;
};
Json to_json(const CommandItem& item);

/// @brief What an extra router answers for a request it owns.
struct RouterAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  HeaderMap headers = {};  // further response headers
};
/// @brief Called with the method, the route (path without query and trailing slashes), the query, the
/// body (empty for GET) and the request headers; nullopt declines the request (404). May throw: the
/// receiver answers 500.
using ExtraRouter = std::function<std::optional<RouterAnswer>(const std::string& method, const std::string& route,
                                                              const QueryMap& query, const std::string& body,
                                                              const HeaderMap& headers)>;

/// @brief Limits that keep a slow, silent or hostile local client from tying the receiver up.
struct ReceiverLimits {
  std::size_t max_connections = 64;  // served at once; further clients wait in the listen backlog
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_json_depth = 200;
  std::chrono::milliseconds header_timeout{10'000};  // from accept to the end of the head
  std::chrono::milliseconds body_timeout{60'000};    // for the whole body
  std::chrono::milliseconds write_timeout{10'000};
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
  ExtraRouter extra_router() const;
  void set_extra_router(ExtraRouter router);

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

  /// @brief The checks that need only the head (length and size of a POST body). Absent: read
  /// `body_length` bytes, then call `handle`.
  std::optional<Response> check_head(const RequestHead& head, std::size_t& body_length) const;
  /// @brief Answers one complete request: the routing, the token checks and the event intake.
  Response handle(const Request& request);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

/// @brief Builds, binds and starts the receiver and arranges for `stop` at process exit. Throws when
/// the port cannot be bound.
std::shared_ptr<LocalReceiver> start_local_receiver(const std::string& state_subdir = {},
                                                    std::size_t max_body_bytes = kDefaultMaxBodyBytes);

/// @brief {"ok": false, "error": code} with the given status.
Response json_error_response(int status, const std::string& code);
Response json_response(int status, const Json& body);

}  // namespace quillet
