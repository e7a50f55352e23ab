#include "core/receiver/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/text.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "platform/thread_name.h"

namespace quillet {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// After a closing answer, unread request bytes are drained for this long so that closing the socket
// does not reset the connection before the client has read the answer (a 413 sent before the body, for one).
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// A head still arriving after this long over loopback, or a body slower than the rate below, marks a
// connection as slow: at the connection cap, slow and idle connections make room for a newcomer.
constexpr std::chrono::milliseconds kSlowAfter{100};
constexpr std::size_t kSlowBodyBytesPerSecond = std::size_t{256} * 1024;
constexpr std::chrono::milliseconds kFirstAcceptRetry{10};
constexpr std::chrono::milliseconds kLastAcceptRetry{1000};

enum class Phase { idle, head, body, busy };

bool wants_keep_alive(const RequestHead& head) {
  const std::string* connection = head.header("connection");
  bool close = false, keep = false;
  if (connection)
    for (const std::string& part : split(ascii_lower(*connection), ',')) {
      const std::string token = trim(part);
      close = close || token == "close";
      keep = keep || token == "keep-alive";
    }
  if (close) return false;
  return head.version == "HTTP/1.1" || keep;
}

/// True when the request's own framing says its body ends where the server stopped reading, so the
/// bytes after it are the next request.
bool framing_consumed(const RequestHead& head, std::size_t body_length) {
  if (head.header("transfer-encoding")) return false;
  const ContentLength length = parse_content_length(head);
  if (length.kind == ContentLength::Kind::missing) return body_length == 0;
  return length.kind == ContentLength::Kind::value && length.value == body_length;
}

}  // namespace

class Connection;

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  HttpServerOptions options;
  HttpHandlers handlers;

  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  // Accepting, its timers and the waiting socket's start run here, one at a time.
  net::strand<net::io_context::executor_type> accept_strand{net::make_strand(ioc)};
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry_timer;
  std::optional<net::steady_timer> room_timer;  // looks for a slow connection to drop while one waits
  std::chrono::milliseconds retry_delay = kFirstAcceptRetry;
  std::vector<std::thread> threads;  // serving threads and workers
  // Long handlers run here, so a slow archive read never holds a serving thread.
  net::io_context work_ioc{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_for_workers;

  mutable std::mutex mutex;
  std::condition_variable threads_done;
  std::size_t running_threads = 0;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::size_t evicting = 0;
  std::uint64_t next_id = 1;
  std::optional<tcp::socket> waiting;  // accepted at the cap with nobody to drop: starts when a slot frees
  bool stopping = false;

  std::atomic<std::size_t> body_bytes_in_flight{0};

  explicit Impl(HttpServerOptions o)
      : options(std::move(o)), ioc(static_cast<int>(std::max<std::size_t>(1, options.limits.threads))) {}

  bool is_stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }
  void do_accept();
  void on_accepted(tcp::socket socket);
  void start_connection(tcp::socket socket);
  void retry_waiting();
  bool make_room();
  void connection_closed(std::uint64_t id, bool was_evicted);
  void run_thread();
  void run_worker();
  void run_loop(net::io_context& context, const char* thread_name);

  bool reserve_body_bytes(std::size_t n) {
    std::size_t now = body_bytes_in_flight.load();
    do {
      if (now + n > options.limits.max_body_bytes_in_flight) return false;
    } while (!body_bytes_in_flight.compare_exchange_weak(now, now + n));
    return true;
  }
  void release_body_bytes(std::size_t n) { body_bytes_in_flight.fetch_sub(n); }
};

namespace {

std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::uint64_t id)
      : server_(std::move(server)), limits_(server_->options.limits), stream_(std::move(socket)), id_(id) {}

  ~Connection() {
    try {
      release_body();
      server_->connection_closed(id_, evicted_.load());
    } catch (...) {  // only a failed lock or allocation lands here; thrown on, it would end the program
    }
  }

  void start() {
    error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? std::string() : remote.address().to_string();
    enter(Phase::head);  // the first head is timed from the accept
    read_head();
  }

  /// Called from another thread: closes the connection on its own strand.
  void evict() {
    evicted_ = true;
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  /// Idle, a head still arriving after a while, or a body arriving slowly.
  bool slow(Clock::time_point now) const {
    const Phase phase = static_cast<Phase>(phase_.load());
    if (phase == Phase::idle) return true;
    if (phase == Phase::busy) return false;
    const auto elapsed = now - Clock::time_point(Clock::duration(phase_start_.load()));
    if (elapsed < kSlowAfter) return false;
    if (phase == Phase::head) return true;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return static_cast<double>(phase_bytes_.load()) < seconds * kSlowBodyBytesPerSecond;
  }
  net::any_io_executor executor() { return stream_.get_executor(); }
  Clock::time_point phase_start() const { return Clock::time_point(Clock::duration(phase_start_.load())); }
  bool evicted() const { return evicted_.load(); }

 private:
  void enter(Phase phase) {
    phase_.store(static_cast<int>(phase));
    phase_start_.store(ticks(Clock::now()));
    phase_bytes_.store(0);
  }

  /// The deadline of the next read: the phase's own limit, or the moment the bytes received so far
  /// fall below the minimum rate, whichever comes first.
  Clock::time_point read_deadline(std::chrono::milliseconds phase_limit) const {
    const Clock::time_point start = phase_start();
    const auto by_rate = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(phase_bytes_.load()) /
                                      static_cast<double>(std::max<std::size_t>(1, limits_.min_bytes_per_second))));
    return std::min(start + phase_limit, start + std::max<Clock::duration>(limits_.rate_grace, by_rate));
  }

  // ---- head ----

  void read_head() {
    if (auto end = find_head_end()) return on_head(*end);
    if (bad_line_end_) return respond(error_answer(400, "bad_request"), true);
    if (in_.size() > limits_.max_header_bytes) return respond(error_answer(431, "headers_too_large"), true);
    stream_.expires_at(read_deadline(limits_.header_timeout));
    read_more([self = shared_from_this()](std::size_t) { self->read_head(); });
  }

  /// Where the head ends (just past the empty line), scanning only bytes not scanned before. A line
  /// ended by a bare LF is refused at once.
  std::optional<std::size_t> find_head_end() {
    for (; scanned_ < in_.size(); ++scanned_) {
      if (in_[scanned_] != '\n') continue;
      if (scanned_ == 0 || in_[scanned_ - 1] != '\r') {
        bad_line_end_ = true;
        return std::nullopt;
      }
      if (scanned_ >= 3 && in_.compare(scanned_ - 3, 4, "\r\n\r\n") == 0) return ++scanned_;
    }
    return std::nullopt;
  }

  void on_head(std::size_t head_size) {
    if (head_size > limits_.max_header_bytes) return respond(error_answer(431, "headers_too_large"), true);
    request_ = Request();
    RequestHead& head = request_.head;
    if (parse_request_head(std::string_view(in_).substr(0, head_size), head) != HeadError::none)
      return respond(error_answer(400, "bad_request"), true);
    head.peer = peer_;
    in_.erase(0, head_size);
    scanned_ = 0;
    std::size_t length = 0;
    if (auto answer = call([&] { return server_->handlers.check_head(head, length); }))
      return respond(std::move(*answer), true);
    reusable_ = wants_keep_alive(head) && framing_consumed(head, length);
    body_length_ = length;
    enter(Phase::body);
    if (!take_body_bytes()) return;
    if (request_.body.size() == body_length_) return dispatch();
    const std::string* expect = head.header("expect");
    if (expect && ascii_lower(*expect) == "100-continue" && head.version == "HTTP/1.1") {
      stream_.expires_after(limits_.write_timeout);
      net::async_write(stream_, net::buffer(kContinue), [self = shared_from_this()](error_code e, std::size_t) {
        if (e) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // ---- body ----

  /// Moves buffered bytes into the body, growing it as data arrives (never to the announced length up
  /// front) and counting its memory against the server-wide cap. False when the cap refused it.
  bool take_body_bytes() {
    std::string& body = request_.body;
    const std::size_t take = std::min(body_length_ - body.size(), in_.size());
    if (take == 0) return true;
    const std::size_t needed = body.size() + take;
    if (needed > body.capacity()) {
      const std::size_t grown = std::min(body_length_, std::max({needed, body.capacity() * 2, kReadChunk}));
      if (!server_->reserve_body_bytes(grown - reserved_)) {
        respond(error_answer(503, "busy"), true);
        return false;
      }
      body.reserve(grown);
      reserved_ = grown;
    }
    body.append(in_, 0, take);
    in_.erase(0, take);
    return true;
  }

  void read_body() {
    if (request_.body.size() == body_length_) return dispatch();
    stream_.expires_at(read_deadline(limits_.body_timeout));
    read_more([self = shared_from_this()](std::size_t) {
      if (self->take_body_bytes()) self->read_body();
    });
  }

  /// Reads what is there into `in_`, then calls `next`. A timeout closes without an answer; a body the
  /// client cut short gets the handlers' answer.
  template <class Next>
  void read_more(Next next) {
    const std::size_t want = phase_.load() == static_cast<int>(Phase::body)
                                 ? std::min(kReadChunk, body_length_ - request_.body.size())
                                 : kReadChunk;
    // Read into a buffer of the connection's own and append what came: growing `in_` by a chunk
    // would clear the whole chunk for every read.
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kReadChunk);
    stream_.async_read_some(net::buffer(chunk_.get(), want),
                            [self = shared_from_this(), next](error_code ec, std::size_t n) {
                              if (ec) return self->on_read_error(ec);
                              self->in_.append(self->chunk_.get(), n);
                              if (self->phase_.load() == static_cast<int>(Phase::idle)) self->enter(Phase::head);
                              self->phase_bytes_.fetch_add(n);
                              next(n);
                            });
  }

  void on_read_error(error_code ec) {
    if (phase_.load() != static_cast<int>(Phase::body) || ec == beast::error::timeout || evicted_) return close();
    // The client ended its side inside the body.
    release_body();
    if (auto answer = call([&] { return server_->handlers.on_body_read_failure(request_.head); }))
      return respond(std::move(*answer), true);
    request_.body.clear();
    reusable_ = false;
    dispatch();
  }

  // ---- answer ----

  void dispatch() {
    enter(Phase::busy);
    if (server_->handlers.runs_long && call_bool([&] { return server_->handlers.runs_long(request_.head); })) {
      net::post(server_->work_ioc, [self = shared_from_this()] {
        Response answer = self->answer_request();
        net::post(self->stream_.get_executor(),
                  [self, answer = std::move(answer)]() mutable { self->finish(std::move(answer)); });
      });
      return;
    }
    finish(answer_request());
  }

  Response answer_request() {
    try {
      return server_->handlers.handle(request_);
    } catch (...) {
      log_exception("receiver request failed", "error",
                    {{"path", utf8_truncate(server_->handlers.loggable_target(request_.head.target), 300)}});
      return error_answer(500, "internal_error");
    }
  }

  void finish(Response answer) {
    request_.body = std::string();
    release_body();
    respond(std::move(answer), !reusable_);
  }

  template <class F>
  bool call_bool(F&& f) {
    try {
      return f();
    } catch (...) {
      log_swallowed_exception("receiver request check failed");
      return false;
    }
  }

  void respond(Response answer, bool close_after) {
    enter(Phase::busy);
    close_after_ = close_after;
    const bool http11 = request_.head.version == "HTTP/1.1";
    out_head_ = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    out_head_ += std::to_string(answer.status);
    out_head_ += ' ';
    out_head_ += std::string(beast::http::obsolete_reason(static_cast<beast::http::status>(answer.status)));
    out_head_ += "\r\nServer: " + server_->options.server_name;
    out_head_ += "\r\nContent-Type: " + answer.content_type;
    out_head_ += "\r\nContent-Length: " + std::to_string(answer.body.size());
    for (const auto& [name, value] : answer.headers) {
      out_head_ += "\r\n";
      out_head_ += name;
      out_head_ += ": ";
      out_head_ += value;
    }
    out_head_ +=
        close_after ? "\r\nConnection: close\r\n\r\n" : (http11 ? "\r\n\r\n" : "\r\nConnection: keep-alive\r\n\r\n");
    out_body_ = std::move(answer.body);
    stream_.expires_after(limits_.write_timeout);
    const std::array<net::const_buffer, 2> buffers{net::buffer(out_head_), net::buffer(out_body_)};
    net::async_write(stream_, buffers, [self = shared_from_this()](error_code e, std::size_t) {
      if (e) return self->close();
      self->after_answer();
    });
  }

  void after_answer() {
    out_body_ = std::string();
    if (close_after_) return linger();
    request_ = Request();
    if (!in_.empty()) {  // a pipelined request is already here
      enter(Phase::head);
      return read_head();
    }
    enter(Phase::idle);
    stream_.expires_after(limits_.idle_timeout);
    read_more([self = shared_from_this()](std::size_t) { self->read_head(); });
  }

  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    in_ = std::string();
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](error_code e, std::size_t) {
      if (e) return self->close();
      self->drain();
    });
  }

  void close() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

  void release_body() {
    if (reserved_ == 0) return;
    server_->release_body_bytes(reserved_);
    reserved_ = 0;
  }

  Response error_answer(int status, const std::string& code) const {
    return server_->handlers.error_answer(status, code);
  }

  template <class F>
  auto call(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (...) {
      log_exception("receiver request check failed", "error",
                    {{"path", utf8_truncate(server_->handlers.loggable_target(request_.head.target), 300)}});
      return error_answer(500, "internal_error");
    }
  }

  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  std::shared_ptr<HttpServer::Impl> server_;
  const HttpLimits& limits_;
  beast::tcp_stream stream_;
  const std::uint64_t id_;
  std::string peer_;

  std::unique_ptr<char[]> chunk_;  // what one read brings, before it joins `in_`
  std::string in_;                 // bytes read and not yet taken: the head being read, or the next request
  std::size_t scanned_ = 0;        // how far `in_` was searched for the end of the head
  bool bad_line_end_ = false;
  Request request_;
  std::size_t body_length_ = 0;
  std::size_t reserved_ = 0;  // body bytes counted against the server-wide cap
  bool reusable_ = false;
  bool close_after_ = true;
  std::string out_head_;
  std::string out_body_;
  std::array<char, std::size_t{16} * 1024> discard_{};

  std::atomic<int> phase_{static_cast<int>(Phase::head)};
  std::atomic<std::int64_t> phase_start_{0};
  std::atomic<std::size_t> phase_bytes_{0};
  std::atomic<bool> evicted_{false};
};

void HttpServer::Impl::do_accept() {
  acceptor->async_accept(
      net::make_strand(ioc),
      net::bind_executor(accept_strand, [self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || self->is_stopping()) return;
        if (ec) {
          // Out of descriptors (or a connection reset while queued): back off and try again, so the
          // server keeps serving once descriptors return.
          log_swallowed_exception_once("receiver.accept", "receiver accept failed", {{"error", ec.message()}});
          self->retry_timer->expires_after(self->retry_delay);
          self->retry_delay = std::min(self->retry_delay * 2, kLastAcceptRetry);
          self->retry_timer->async_wait(net::bind_executor(self->accept_strand, [self](error_code e) {
            if (!e) self->do_accept();
          }));
          return;
        }
        self->retry_delay = kFirstAcceptRetry;
        self->on_accepted(std::move(socket));
      }));
}

/// At the cap, drops the connection that has been idle or slow the longest; false when none is.
bool HttpServer::Impl::make_room() {
  std::vector<std::shared_ptr<Connection>> live;  // released outside the lock: a last owner ends its connection
  {
    std::lock_guard lock(mutex);
    if (connections.size() - evicting < options.limits.max_connections) return true;
    for (auto& [id, weak] : connections)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  const auto now = Clock::now();
  std::shared_ptr<Connection> victim;
  for (auto& c : live)
    if (!c->evicted() && c->slow(now) && (!victim || c->phase_start() < victim->phase_start())) victim = c;
  if (!victim) return false;
  {
    std::lock_guard lock(mutex);
    ++evicting;
  }
  victim->evict();
  return true;
}

void HttpServer::Impl::on_accepted(tcp::socket socket) {
  if (!make_room()) {
    std::lock_guard lock(mutex);
    if (connections.size() - evicting >= options.limits.max_connections) {
      // Accepting pauses until a connection ends or one turns slow enough to make room.
      if (!stopping) waiting.emplace(std::move(socket));
      room_timer->expires_after(kSlowAfter / 2);
      room_timer->async_wait(net::bind_executor(accept_strand, [self = shared_from_this()](error_code e) {
        if (!e) self->retry_waiting();
      }));
      return;
    }
  }
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
  }
  start_connection(std::move(socket));
  do_accept();
}

void HttpServer::Impl::retry_waiting() {
  {
    std::lock_guard lock(mutex);
    if (!waiting || stopping) return;
  }
  const bool room = make_room();
  std::optional<tcp::socket> next;
  {
    std::lock_guard lock(mutex);
    if (!waiting || stopping) return;  // a connection that ended took it meanwhile
    if (room) {
      next.emplace(std::move(*waiting));
      waiting.reset();
    }
  }
  if (!next) {
    room_timer->expires_after(kSlowAfter / 2);
    room_timer->async_wait(net::bind_executor(accept_strand, [self = shared_from_this()](error_code e) {
      if (!e) self->retry_waiting();
    }));
    return;
  }
  start_connection(std::move(*next));
  do_accept();
}

void HttpServer::Impl::start_connection(tcp::socket socket) {
  std::shared_ptr<Connection> connection;
  try {
    std::lock_guard lock(mutex);
    const std::uint64_t id = next_id++;
    connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), id);
    connections.emplace(id, connection);
  } catch (...) {
    log_exception("receiver cannot take a connection");
    return;
  }
  net::dispatch(connection->executor(), [connection] { connection->start(); });
}

void HttpServer::Impl::connection_closed(std::uint64_t id, bool was_evicted) {
  std::optional<tcp::socket> next;
  {
    std::lock_guard lock(mutex);
    connections.erase(id);
    if (was_evicted && evicting > 0) --evicting;
    if (waiting && !stopping && connections.size() - evicting < options.limits.max_connections) {
      next.emplace(std::move(*waiting));
      waiting.reset();
    }
  }
  if (next)
    net::post(accept_strand, [self = shared_from_this(), socket = std::move(*next)]() mutable {
      self->start_connection(std::move(socket));
      self->do_accept();
    });
}

void HttpServer::Impl::run_thread() { run_loop(ioc, "localhost_receiver"); }

void HttpServer::Impl::run_worker() { run_loop(work_ioc, "receiver_worker"); }

void HttpServer::Impl::run_loop(net::io_context& context, const char* thread_name) {
  platform::set_current_thread_name(thread_name);
  // A handler that lets an exception escape must not end serving: log it and go on.
  for (;;) {
    try {
      context.run();
      break;
    } catch (...) {
      log_exception("receiver thread failed, serving again", "error", {{"thread", thread_name}});
    }
  }
  std::lock_guard lock(mutex);
  --running_threads;
  threads_done.notify_all();
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandlers handlers)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  if (impl_->options.limits.max_connections == 0) impl_->options.limits.max_connections = 1;
  if (impl_->options.limits.threads == 0) impl_->options.limits.threads = 1;
  impl_->handlers = std::move(handlers);
  if (!impl_->handlers.loggable_target) impl_->handlers.loggable_target = [](const std::string& t) { return t; };
}

HttpServer::~HttpServer() {
  try {
    stop(std::chrono::milliseconds(2000));
  } catch (...) {  // only a failed lock or allocation lands here; thrown on, it would end the program
  }
}

void HttpServer::listen() {
  try {
    const tcp::endpoint endpoint(net::ip::make_address(impl_->options.host), impl_->options.port);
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
    impl_->options.port = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->retry_timer.emplace(impl_->ioc);
    impl_->room_timer.emplace(impl_->ioc);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on " + impl_->options.host + ":" + std::to_string(impl_->options.port) +
                             ": " + e.what());
  }
}

unsigned short HttpServer::port() const { return impl_->options.port; }

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

void HttpServer::start() {
  if (!impl_->acceptor || !impl_->threads.empty()) return;
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->do_accept();
  for (std::size_t i = 0; i < impl_->options.limits.threads; ++i) {
    {
      std::lock_guard lock(impl_->mutex);
      ++impl_->running_threads;
    }
    impl_->threads.emplace_back([impl = impl_] { impl->run_thread(); });
  }
  if (!impl_->handlers.runs_long) return;
  impl_->work_for_workers.emplace(impl_->work_ioc.get_executor());
  for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->options.limits.worker_threads); ++i) {
    {
      std::lock_guard lock(impl_->mutex);
      ++impl_->running_threads;
    }
    impl_->threads.emplace_back([impl = impl_] { impl->run_worker(); });
  }
}

void HttpServer::stop(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    impl_->waiting.reset();
  }
  if (impl_->threads.empty()) {  // never served: nothing runs the queue, so close right here
    error_code ignored;
    if (impl_->acceptor) impl_->acceptor->close(ignored);
    return;
  }
  net::post(impl_->accept_strand, [impl = impl_] {
    error_code ignored;
    if (impl->acceptor) impl->acceptor->close(ignored);
    if (impl->retry_timer) impl->retry_timer->cancel();
    if (impl->room_timer) impl->room_timer->cancel();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(impl->mutex);
      for (auto& [id, weak] : impl->connections)
        if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) c->evict();
    impl->work.reset();
    impl->work_for_workers.reset();
  });
  bool finished = false;
  {
    std::unique_lock lock(impl_->mutex);
    finished = impl_->threads_done.wait_until(lock, deadline, [&] { return impl_->running_threads == 0; });
  }
  if (!finished) {
    impl_->ioc.stop();
    impl_->work_ioc.stop();
  }
  for (auto& t : impl_->threads) {
    if (finished)
      t.join();
    else
      t.detach();  // the threads hold the server state alive until they return
  }
  impl_->threads.clear();
}

}  // namespace quillet
