#pragma once
// A small HTTPS server on 127.0.0.1 (free port) for tests of HTTPS clients. Its certificate is
// made at start (self-signed, for the names given) and written to a PEM file that a client can
// trust as its only authority. Answers come from a handler per request target; an answer can be
// delayed (or never sent), redirect, or stream a body of any size.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace quillet::testing {

class LocalHttpsServer {
 public:
  struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait before answering (ended early when the server stops)
    /// When non-zero: the body is this many filler bytes, streamed until the client stops reading.
    std::size_t streamed_bytes = 0;
    bool declare_length = true;  // Content-Length for streamed bodies; false: ended by closing
  };
  /// @brief Receives the request target ("/path?query") and answers.
  using Handler = std::function<Response(const std::string& target)>;

  /// @brief `certificate_names`: the subject alternative names of the certificate, e.g.
  /// "IP:127.0.0.1,DNS:localhost" (the default) or "DNS:other.example" for a wrong host.
  explicit LocalHttpsServer(Handler handler, const std::string& certificate_names = "IP:127.0.0.1,DNS:localhost");
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  unsigned short port() const { return port_; }
  /// @brief "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  /// @brief The PEM file of the server's certificate, to trust as the authority.
  std::filesystem::path ca_file() const { return ca_file_; }
  /// @brief The request targets received so far, in arrival order.
  std::vector<std::string> targets() const;
  /// @brief The User-Agent of each request, in arrival order.
  std::vector<std::string> user_agents() const;

 private:
  struct Impl;
  void serve(std::shared_ptr<void> socket);
  bool wait_unless_stopped(std::chrono::milliseconds delay);

  std::unique_ptr<Impl> impl_;
  Handler handler_;
  TempDir folder_;
  std::filesystem::path ca_file_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::vector<std::string> targets_;
  std::vector<std::string> user_agents_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_sockets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

}  // namespace quillet::testing
