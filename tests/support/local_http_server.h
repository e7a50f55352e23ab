#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (free port) for tests of HTTP and HTTPS clients: each
// request is answered by a handler, optionally after a delay (or never), with a body of any size
// streamed when asked. One thread per connection, one request each.
//
// With TLS the server makes a self-signed certificate at start for the names given and writes it
// to a PEM file (`ca_file`) that a client can trust as its only authority.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet::testing {

/// @brief While one lives, the program's web fetches in this process may reach loopback addresses over
/// plain http or https (the servers below); without it they refuse them like any non-public address.
class ScopedLocalFetch {
 public:
  ScopedLocalFetch();
  ~ScopedLocalFetch();
  ScopedLocalFetch(const ScopedLocalFetch&) = delete;
  ScopedLocalFetch& operator=(const ScopedLocalFetch&) = delete;
};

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
    /// When non-zero: instead of `body`, this many filler bytes, streamed until the client stops reading.
    std::size_t streamed_bytes = 0;
    bool declare_length = true;  // Content-Length for a streamed body; false: it ends when the server closes
  };
  /// @brief Receives the request target ("/path?query") and answers.
  using Handler = std::function<Response(const std::string& target)>;

  struct Tls {
    /// The certificate's subject alternative names: "DNS:other.example" makes a wrong host.
    std::string certificate_names = "IP:127.0.0.1,DNS:localhost";
  };

  /// @brief Plain HTTP, or HTTPS with `tls`.
  explicit LocalHttpServer(Handler handler, std::optional<Tls> tls = std::nullopt);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  unsigned short port() const { return port_; }
  /// @brief "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(const std::string& path) const;
  /// @brief With TLS, the PEM file of the server's certificate, to trust as the authority; else empty.
  std::filesystem::path ca_file() const { return ca_file_; }
  /// @brief The request targets received so far, in arrival order.
  std::vector<std::string> targets() const;
  /// @brief The User-Agent of each request, in arrival order.
  std::vector<std::string> user_agents() const;

 private:
  struct Impl;
  void serve(std::shared_ptr<void> socket);
  template <class Stream>
  void answer(Stream& stream);
  bool wait_unless_stopped(std::chrono::milliseconds delay);

  std::unique_ptr<Impl> impl_;
  Handler handler_;
  std::filesystem::path ca_file_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::vector<std::string> targets_;
  std::vector<std::string> user_agents_;
  std::vector<std::shared_ptr<void>> open_sockets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

}  // namespace quillet::testing
