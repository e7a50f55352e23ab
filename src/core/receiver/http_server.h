#pragma once
// A small loopback HTTP/1.1 server with keep-alive: asynchronous connections served by one or two
// threads (handlers that may take long run on worker threads of their own), a cap on connections with the oldest slow
// one dropped when a newcomer finds it reached, deadlines and a minimum data rate for every read, and a cap on body
// bytes held across connections. It knows nothing of routes: the handlers decide.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/receiver/http_types.h"

namespace quillet {

/// @brief Limits that keep a slow, silent or hostile local client from tying the server up.
struct HttpLimits {
  std::size_t max_connections = 64;  // open at once; at the cap the oldest idle or slow one makes room
  std::size_t max_header_bytes = std::size_t{64} * 1024;
  std::size_t max_body_bytes_in_flight = std::size_t{64} * 1024 * 1024;  // across connections; beyond it: 503
  std::size_t min_bytes_per_second = 1024;  // while a request is being read, after the grace
  std::chrono::milliseconds rate_grace{2'000};
  std::chrono::milliseconds header_timeout{
      10'000};  // from the request's first byte (or the accept) to the end of the head
  std::chrono::milliseconds body_timeout{60'000};  // for the whole body
  std::chrono::milliseconds write_timeout{10'000};
  std::chrono::milliseconds idle_timeout{15'000};  // a kept-alive connection waiting for its next request
  std::size_t threads = 2;
  std::size_t worker_threads = 4;  // run the handlers of requests marked long, off the serving threads
};

struct HttpHandlers {
  /// @brief Decides from the head alone; an answer ends the request and closes the connection before
  /// any body byte is read. Otherwise sets the number of body bytes to read.
  std::function<std::optional<Response>(const RequestHead&, std::size_t& body_length)> check_head;
  /// @brief The answer for a body the client cut short; absent: go on with an empty body.
  std::function<std::optional<Response>(const RequestHead&)> on_body_read_failure;
  std::function<Response(const Request&)> handle;
  /// @brief True for a request whose handler may take long (archive work, a wait for a window): it runs
  /// on a worker thread, so the serving threads keep answering everyone else. Absent: none is.
  std::function<bool(const RequestHead&)> runs_long;
  /// @brief The server's own refusals (malformed head 400, head too large 431, too many body bytes in flight 503).
  std::function<Response(int status, const std::string& code)> error_answer;
  /// @brief The target as it may appear in a log line.
  std::function<std::string(const std::string& target)> loggable_target;
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string server_name;  // the Server header
  HttpLimits limits;
};

class HttpServer {
 public:
  HttpServer(HttpServerOptions options, HttpHandlers handlers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// @brief Binds and listens; throws std::runtime_error when the port is taken or cannot be bound.
  void listen();
  /// @brief The bound port (after `listen`).
  unsigned short port() const;
  /// @brief Starts the serving threads `localhost_receiver` and the workers `receiver_worker`.
  void start();
  /// @brief Stops accepting, closes every connection and waits up to `wait` for the serving threads.
  void stop(std::chrono::milliseconds wait);
  /// @brief Connections open now (for tests and diagnostics).
  std::size_t open_connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillet
