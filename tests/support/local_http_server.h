#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (free port) for tests of HTTP clients: each request is
// answered by a handler, optionally after a delay. One thread per connection, one request each.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

class LocalHttpServer {
 public:
  struct Response {
    Response() = default;
    Response(int status_code, std::string type, std::string content,
             std::vector<std::pair<std::string, std::string>> extra_headers = {},
             std::chrono::milliseconds wait = std::chrono::milliseconds(0))
        : status(status_code),
          content_type(std::move(type)),
          body(std::move(content)),
          headers(std::move(extra_headers)),
          delay(wait) {}
    int status = 200;
    std::string content_type;  // no Content-Type header when empty
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait before answering (ended early when the server stops)
  };
  /// @brief Receives the request target ("/path?query") and answers.
  using Handler = std::function<Response(const std::string& target)>;

  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  unsigned short port() const { return port_; }
  /// @brief "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  /// @brief The request targets received so far, in arrival order.
  std::vector<std::string> targets() const;

 private:
  struct Impl;
  void serve(std::shared_ptr<void> socket);

  std::unique_ptr<Impl> impl_;
  Handler handler_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::vector<std::string> targets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

}  // namespace quillet::testing
