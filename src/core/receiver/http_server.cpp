#include "core/receiver/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/receiver/receiver_security.h"
#include "platform/thread_name.h"

namespace quillet {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {
// After the answer, unread request bytes are drained for this long so that closing the socket does not
// reset the connection before the client has read the answer (a 413 sent before the body, for one).
constexpr std::chrono::milliseconds kLingerTime{1000};
}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  std::string host;
  unsigned short port = 0;
  ReceiverLimits limits;
  HttpHandlers handlers;

  net::io_context ioc{1};
  // Keeps the serving thread alive while accepting is paused at the connection cap.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry_timer;
  std::thread thread;
  std::future<void> thread_done;

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t active = 0;
  bool accept_paused = false;
  bool stopping = false;

  void do_accept();
  void on_accepted(std::shared_ptr<net::io_context> conn_ioc, tcp::socket socket);
  void connection_done();
};

namespace {

class Connection {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void start() {
    error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? std::string() : remote.address().to_string();
    stream_.expires_after(server_.limits.header_timeout);
    net::async_read_until(stream_, net::dynamic_buffer(head_buffer_, server_.limits.max_header_bytes), "\r\n\r\n",
                          [this](error_code e, std::size_t n) { on_head(e, n); });
  }

 private:
  void on_head(error_code ec, std::size_t head_size) {
    if (ec == net::error::not_found) return respond(json_error_response(431, "headers_too_large"));
    if (ec) return close();  // timed out or gone before a whole head arrived: nobody to answer
    RequestHead& head = request_.head;
    if (parse_request_head(std::string_view(head_buffer_).substr(0, head_size), head) != HeadError::none)
      return respond(json_error_response(400, "bad_request"));
    head.peer = peer_;
    std::size_t length = 0;
    if (auto answer = server_.handlers.check_head(head, length)) return respond(std::move(*answer));

    std::string& body = request_.body;
    body.assign(head_buffer_, head_size, std::min(length, head_buffer_.size() - head_size));
    head_buffer_ = std::string();
    if (body.size() == length) return dispatch();
    const std::size_t have = body.size();
    body.resize(length);
    auto read_rest = [this, have, length] {
      stream_.expires_after(server_.limits.body_timeout);
      net::async_read(stream_, net::buffer(request_.body.data() + have, length - have),
                      [this](error_code e, std::size_t) { on_body(e); });
    };
    const std::string* expect = head.header("expect");
    if (expect && ascii_lower(*expect) == "100-continue" && head.version == "HTTP/1.1") {
      stream_.expires_after(server_.limits.write_timeout);
      net::async_write(stream_, net::buffer(kContinue), [this, read_rest](error_code e, std::size_t) {
        if (e) return close();
        read_rest();
      });
      return;
    }
    read_rest();
  }

  void on_body(error_code ec) {
    if (ec) {
      if (auto answer = server_.handlers.on_body_read_failure(request_.head)) return respond(std::move(*answer));
      request_.body.clear();
    }
    dispatch();
  }

  void dispatch() {
    Response answer;
    try {
      answer = server_.handlers.handle(request_);
    } catch (...) {
      log_exception("receiver request failed", "error",
                    {{"path", utf8_truncate(redact_query_token(request_.head.target), 300)}});
      answer = json_error_response(500, "internal_error");
    }
    request_.body = std::string();
    respond(std::move(answer));
  }

  void respond(Response answer) {
    response_.version(10);
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::server, kReceiverServerName);
    response_.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response_.set(name, value);
    response_.body() = std::move(answer.body);
    response_.keep_alive(false);
    response_.prepare_payload();
    stream_.expires_after(server_.limits.write_timeout);
    http::async_write(stream_, response_, [this](error_code e, std::size_t) {
      if (e) return close();
      linger();
    });
  }

  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(discard_), [this](error_code e, std::size_t) {
      if (e) return close();
      drain();
    });
  }

  void close() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  std::string peer_;
  std::string head_buffer_;
  Request request_;
  http::response<http::string_body> response_;
  std::array<char, 16 * 1024> discard_{};
};

}  // namespace

void HttpServer::Impl::do_accept() {
  auto conn_ioc = std::make_shared<net::io_context>(1);
  acceptor->async_accept(*conn_ioc, [self = shared_from_this(), conn_ioc](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection reset while queued: try again shortly instead of spinning.
      log_swallowed_exception_once("receiver.accept", "receiver accept failed", {{"error", ec.message()}});
      self->retry_timer->expires_after(std::chrono::milliseconds(50));
      self->retry_timer->async_wait([self](error_code e) {
        if (!e) self->do_accept();
      });
      return;
    }
    self->on_accepted(conn_ioc, std::move(socket));
  });
}

void HttpServer::Impl::on_accepted(std::shared_ptr<net::io_context> conn_ioc, tcp::socket socket) {
  bool accept_more = false;
  {
    std::lock_guard lock(mutex);
    ++active;
    accept_more = active < limits.max_connections && !stopping;
    accept_paused = !accept_more;
  }
  try {
    std::thread([self = shared_from_this(), conn_ioc, socket = std::move(socket)]() mutable {
      platform::set_current_thread_name("receiver_req");
      run_thread_guarded("receiver_request", [&] {
        Connection connection(*self, std::move(socket));
        connection.start();
        conn_ioc->run();
      });
      self->connection_done();
    }).detach();
  } catch (...) {
    log_exception("receiver cannot start a request thread");
    connection_done();
    return;
  }
  if (accept_more) do_accept();
}

void HttpServer::Impl::connection_done() {
  bool resume = false;
  {
    std::lock_guard lock(mutex);
    --active;
    resume = accept_paused && !stopping;
    if (resume) accept_paused = false;
    idle.notify_all();
  }
  if (resume) net::post(ioc, [self = shared_from_this()] { self->do_accept(); });
}

HttpServer::HttpServer(std::string host, unsigned short port, ReceiverLimits limits, HttpHandlers handlers)
    : impl_(std::make_shared<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
  impl_->limits = limits;
  if (impl_->limits.max_connections == 0) impl_->limits.max_connections = 1;
  impl_->handlers = std::move(handlers);
}

HttpServer::~HttpServer() { stop(std::chrono::milliseconds(2000)); }

void HttpServer::listen() {
  try {
    const tcp::endpoint endpoint(net::ip::make_address(impl_->host), impl_->port);
    tcp::acceptor acceptor(impl_->ioc);
    acceptor.open(endpoint.protocol());
#ifdef _WIN32
    // Windows lets a second socket take over a port bound with SO_REUSEADDR; refuse sharing outright.
    acceptor.set_option(net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
    // Lets a restart bind while the last run's connections linger in TIME_WAIT; a live listener still
    // keeps the port to itself on Linux.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    acceptor.bind(endpoint);
    acceptor.listen(512);
    impl_->port = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->retry_timer.emplace(impl_->ioc);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on " + impl_->host + ":" + std::to_string(impl_->port) + ": " + e.what());
  }
}

unsigned short HttpServer::port() const { return impl_->port; }

void HttpServer::start() {
  if (!impl_->acceptor || impl_->thread.joinable()) return;
  std::promise<void> done;
  impl_->thread_done = done.get_future();
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->do_accept();
  impl_->thread = std::thread([impl = impl_, done = std::move(done)]() mutable {
    platform::set_current_thread_name("localhost_receiver");
    run_thread_guarded("localhost_receiver", [&] { impl->ioc.run(); });
    done.set_value();
  });
}

void HttpServer::stop(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  net::post(impl_->ioc, [impl = impl_] {
    error_code ignored;
    if (impl->acceptor) impl->acceptor->close(ignored);
    if (impl->retry_timer) impl->retry_timer->cancel();
    impl->work.reset();
  });
  if (impl_->thread.joinable()) {
    if (impl_->thread_done.wait_until(deadline) == std::future_status::ready) {
      impl_->thread.join();
    } else {
      impl_->ioc.stop();
      impl_->thread.detach();
    }
  } else {
    error_code ignored;
    if (impl_->acceptor) impl_->acceptor->close(ignored);
  }
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait_until(lock, deadline, [&] { return impl_->active == 0; });
}

}  // namespace quillet
