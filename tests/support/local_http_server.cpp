#include "support/local_http_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace quillet::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct LocalHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

LocalHttpServer::LocalHttpServer(Handler handler) : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_thread_ = std::thread([this] {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      boost::system::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (ec) continue;
      connections_.emplace_back([this, socket] { serve(socket); });
    }
  });
}

LocalHttpServer::~LocalHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  // Wake the blocking accept with one last connection.
  try {
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  } catch (...) {
  }
  acceptor_thread_.join();
  for (auto& connection : connections_) connection.join();
}

std::string LocalHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LocalHttpServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void LocalHttpServer::serve(std::shared_ptr<void> opaque) {
  auto socket = std::static_pointer_cast<tcp::socket>(opaque);
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(*socket, buffer, request, ec);
  if (ec) return;
  const std::string target(request.target());
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  const Response answer = handler_(target);
  if (answer.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    if (stopping_.wait_for(lock, answer.delay, [this] { return stop_; })) return;
  }
  http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
  if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.body() = answer.body;
  response.keep_alive(false);
  response.prepare_payload();
  http::write(*socket, response, ec);
  socket->shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace quillet::testing
