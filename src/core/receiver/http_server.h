#pragma once
// A small loopback HTTP/1.x server: one request per connection, each connection on a thread of
// its own, a cap on connections served at once and deadlines for every read and write.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/receiver/http_types.h"
#include "core/receiver/local_receiver.h"

namespace quillet {

struct HttpHandlers {
  /// @brief Decides from the head alone; an answer ends the request before its body is read.
  std::function<std::optional<Response>(const RequestHead&, std::size_t& body_length)> check_head;
  /// @brief The answer for a body that could not be read in full; absent: go on with an empty body.
  std::function<std::optional<Response>(const RequestHead&)> on_body_read_failure;
  std::function<Response(const Request&)> handle;
};

class HttpServer {
 public:
  HttpServer(std::string host, unsigned short port, ReceiverLimits limits, HttpHandlers handlers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// @brief Binds and listens; throws std::runtime_error when the port is taken or cannot be bound.
  void listen();
  /// @brief The bound port (after `listen`).
  unsigned short port() const;
  /// @brief Starts the serving thread `localhost_receiver`.
  void start();
  /// @brief Stops accepting, closes the listening socket and waits up to `wait` for the serving thread
  /// and the connections in flight.
  void stop(std::chrono::milliseconds wait);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillet
