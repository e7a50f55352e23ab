#include "core/receiver/local_receiver.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/env.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/log/crash_report.h"
#include "core/log/logger.h"
#include "core/receiver/http_server.h"
#include "core/receiver/receiver_security.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/thread_name.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr unsigned short kFallbackPort = 32112;
constexpr unsigned kSecretFileMode = 0600;
constexpr const char* kInfoFileName = "extension_bridge.json";
constexpr const char* kTokenFileName = "extension_bridge_token.json";

/// An error answer raised anywhere in a route and turned into {"ok": false, "error": code} in one place.
struct RouteError {
  int status;
  std::string code;
};

std::string dump_json(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

/// The text of a JSON member the way the extension's names are read: strings as they are, numbers
/// in their JSON form, anything else empty.
std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

enum class LengthKind { missing, invalid, negative, value };
struct ParsedLength {
  LengthKind kind = LengthKind::missing;
  std::size_t value = 0;  // saturates at SIZE_MAX for very long digit strings
};

ParsedLength parse_content_length(const RequestHead& head) {
  const std::string* raw = head.header("content-length");
  if (!raw) return {};
  std::string_view text = *raw;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {LengthKind::invalid, 0};
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {LengthKind::invalid, 0};
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  if (negative && value != 0) return {LengthKind::negative, 0};
  return {LengthKind::value, value};
}

bool is_event_route(const std::string& route) { return route == "/event" || route.empty(); }

std::string route_of_target(const std::string& target) {
  std::string path, query;
  split_target(target, path, query);
  return route_of(path);
}

fs::path state_folder(const std::string& subdir) {
  auto base = platform::local_app_data_dir();
  return (base ? *base : platform::home_dir()) / (subdir.empty() ? tool_id() : subdir);
}

std::string reusable_token(const fs::path& token_path, const std::string& slug) {
  auto text = read_file(token_path);
  if (!text) return {};
  const Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object()) return {};
  if (member_text(j, "tool") != slug) return {};
  const std::string token = member_text(j, "token");
  return plausible_token(token) ? token : std::string();
}

std::mutex& exit_registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::weak_ptr<LocalReceiver>>& exit_registry() {
  static std::vector<std::weak_ptr<LocalReceiver>> receivers;
  return receivers;
}
void stop_receivers_at_exit() {
  std::vector<std::shared_ptr<LocalReceiver>> live;
  {
    std::lock_guard lock(exit_registry_mutex());
    for (auto& weak : exit_registry())
      if (auto r = weak.lock()) live.push_back(std::move(r));
  }
  for (auto& r : live) r->stop();
}

}  // namespace

std::string receipt_time_now() {
  std::string text = utc_iso_now();
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

Json to_json(const CommandItem& item) {
  return Json{{"command", item.command}, {"payload", item.payload}, {"queued_at", item.queued_at}};
}

Response json_response(int status, const Json& body) { return Response{status, kJsonContentType, dump_json(body)}; }

Response json_error_response(int status, const std::string& code) {
  return json_response(status, Json{{"ok", false}, {"error", code}});
}

unsigned short resolve_receiver_port() {
  unsigned short fallback = kFallbackPort;
  const Json config = tool_config();
  if (auto it = config.find("default_port");
      it != config.end() && it->is_number_unsigned() && it->get<unsigned>() <= 65535)
    fallback = static_cast<unsigned short>(it->get<unsigned>());
  if (is_test_mode() && fallback <= 65435) fallback = static_cast<unsigned short>(fallback + 100);
  const std::string raw = trim(get_env("QUILLET_LOCAL_RECEIVER_PORT").value_or(""));
  if (raw.empty()) return fallback;
  if (raw.size() > 5 || raw.find_first_not_of("0123456789") != std::string::npos) return fallback;
  const unsigned long value = std::stoul(raw);
  return value <= 65535 ? static_cast<unsigned short>(value) : fallback;
}

struct LocalReceiver::State {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string slug;
  std::string token;
  fs::path folder;
  fs::path info_path;
  fs::path token_path;
  std::size_t max_body = kDefaultMaxBodyBytes;
  ReceiverLimits limits;

  mutable std::mutex queue_mutex;
  std::deque<ReceiverEvent> events;
  std::deque<ReceiverEvent> widget_actions;
  std::deque<CommandItem> commands;

  mutable std::mutex widget_mutex;
  Json widget_state = Json::object();

  mutable std::mutex router_mutex;
  ExtraRouter router;

  // Bridge-info writes run on a writer thread of their own and are coalesced: a request only records
  // that the file is due, so an event never waits for a disk flush, and a burst of events costs a few
  // file replacements while the file still ends up describing the latest state.
  std::mutex info_mutex;
  std::condition_variable info_due;
  std::uint64_t info_requested = 0;
  std::uint64_t info_written = 0;
  std::optional<std::string> info_last_event;
  bool info_writer_stop = false;
  std::thread info_writer;

  std::mutex lifecycle_mutex;
  std::unique_ptr<HttpServer> server;
  bool listening = false;
  bool started = false;
  bool stopped = false;

  std::size_t pending_commands() const {
    std::lock_guard lock(queue_mutex);
    return commands.size();
  }

  void write_bridge_info(std::optional<std::string> last_event) {
    std::lock_guard lock(info_mutex);
    ++info_requested;
    info_last_event = std::move(last_event);
    info_due.notify_one();
  }

  void write_info_file(const std::optional<std::string>& event_name) {
    Json info{{"tool", slug},
              {"version", 1},
              {"pid", platform::process_id()},
              {"host", host},
              {"port", port},
              {"token", token},
              {"max_body_bytes", max_body},
              {"pending_commands", pending_commands()},
              {"updated_at", receipt_time_now()}};
    if (event_name) info["last_event"] = *event_name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string error;
    if (!write_file_atomic(info_path, dump_json(info, 2) + "\n", &error, std::string(kInfoFileName) + ".tmp",
                           kSecretFileMode))
      log_swallowed_exception_once("receiver.bridge_info", "bridge info not written", {{"error", error}});
  }

  void start_info_writer() {
    write_info_file(std::nullopt);
    info_writer = std::thread([this] {
      platform::set_current_thread_name("receiver_info");
      run_thread_guarded("receiver_info", [this] { run_info_writer(); });
    });
  }

  void run_info_writer() {
    std::unique_lock lock(info_mutex);
    for (;;) {
      info_due.wait(lock, [this] { return info_writer_stop || info_requested > info_written; });
      if (info_requested > info_written) {
        const std::uint64_t target = info_requested;
        const std::optional<std::string> event_name = info_last_event;
        lock.unlock();
        try {
          write_info_file(event_name);
        } catch (...) {
          log_swallowed_exception("bridge info not written");
        }
        lock.lock();
        info_written = target;
        info_due.notify_all();
      } else {
        return;  // stopping, with nothing left to write
      }
    }
  }

  /// Waits until every write asked for so far is on disk (or `timeout` passed).
  bool flush_bridge_info(std::chrono::milliseconds timeout) {
    std::unique_lock lock(info_mutex);
    if (!info_writer.joinable()) return true;
    const std::uint64_t wanted = info_requested;
    return info_due.wait_for(lock, timeout, [&] { return info_written >= wanted; });
  }

  void close_bridge_info() {
    {
      std::lock_guard lock(info_mutex);
      info_writer_stop = true;
      info_due.notify_all();
    }
    if (info_writer.joinable()) info_writer.join();
    std::error_code ec;
    fs::remove(info_path, ec);
  }

  ExtraRouter extra_router() const {
    std::lock_guard lock(router_mutex);
    return router;
  }

  Json get_widget_state() const {
    std::lock_guard lock(widget_mutex);
    return widget_state;
  }

  void publish(const std::string& event, Json payload, const std::string& client_ip, const std::string& path) {
    ReceiverEvent item{event, std::move(payload), receipt_time_now(), client_ip, path.empty() ? "/" : path};
    {
      std::lock_guard lock(queue_mutex);
      if (starts_with(event, "widget_"))
        widget_actions.push_back(std::move(item));
      else
        events.push_back(std::move(item));
    }
    write_bridge_info(event);
  }

  std::optional<CommandItem> pop_next_command() {
    std::optional<CommandItem> item;
    {
      std::lock_guard lock(queue_mutex);
      if (commands.empty()) return std::nullopt;
      item = std::move(commands.front());
      commands.pop_front();
    }
    write_bridge_info(std::nullopt);
    return item;
  }

  std::optional<Response> check_head(const RequestHead& head, std::size_t& body_length) const {
    body_length = 0;
    if (head.method != "POST") return std::nullopt;
    const ParsedLength length = parse_content_length(head);
    // Chunked bodies are not read: a request that announces one gets "length required" instead of a wait
    // for a length that never comes.
    const bool chunked = head.header("transfer-encoding") != nullptr;
    if (is_event_route(route_of_target(head.target))) {
      if (chunked || length.kind != LengthKind::value) return json_error_response(411, "length_required");
      if (length.value > max_body) return json_error_response(413, "payload_too_large");
      body_length = length.value;
      return std::nullopt;
    }
    if (chunked) return json_error_response(411, "length_required");
    if (length.kind == LengthKind::negative || (length.kind == LengthKind::value && length.value > max_body))
      return json_error_response(413, "payload_too_large");
    body_length = length.kind == LengthKind::value ? length.value : 0;
    return std::nullopt;
  }

  Response handle(const Request& request);

  void write_token_file() {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string error;
    if (!write_file_atomic(token_path, dump_json(Json{{"tool", slug}, {"token", token}}) + "\n", &error,
                           std::string(kTokenFileName) + ".tmp", kSecretFileMode))
      log_swallowed_exception_once("receiver.token_file", "token file not written", {{"error", error}});
  }
};

LocalReceiver::LocalReceiver(ReceiverOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.slug = tool_slug();
  s.folder = state_folder(options.state_subdir);
  s.info_path = s.folder / kInfoFileName;
  s.token_path = s.folder / kTokenFileName;
  s.max_body = options.max_body_bytes;
  s.limits = options.limits;
  s.port = options.port ? *options.port : resolve_receiver_port();
  s.token = reusable_token(s.token_path, s.slug);
  if (s.token.empty()) s.token = make_receiver_token();
}

LocalReceiver::~LocalReceiver() { stop(); }

void LocalReceiver::listen() {
  std::lock_guard lock(state_->lifecycle_mutex);
  if (state_->listening) return;
  HttpHandlers handlers;
  // The server belongs to the state, so its handlers hold the state weakly; a request that outlives
  // the receiver finds no controller and is answered 503.
  std::weak_ptr<State> weak = state_;
  handlers.check_head = [weak](const RequestHead& head, std::size_t& length) -> std::optional<Response> {
    auto state = weak.lock();
    if (!state) return json_error_response(503, "receiver_unavailable");
    return state->check_head(head, length);
  };
  handlers.on_body_read_failure = [](const RequestHead& head) -> std::optional<Response> {
    if (is_event_route(route_of_target(head.target))) return json_error_response(400, "read_failed");
    return std::nullopt;
  };
  handlers.handle = [weak](const Request& request) {
    auto state = weak.lock();
    return state ? state->handle(request) : json_error_response(503, "receiver_unavailable");
  };
  auto server = std::make_unique<HttpServer>(state_->host, state_->port, state_->limits, std::move(handlers));
  server->listen();
  state_->port = server->port();
  state_->server = std::move(server);
  state_->listening = true;
}

void LocalReceiver::start() {
  if (!state_->listening) listen();
  {
    std::lock_guard lock(state_->lifecycle_mutex);
    if (state_->started || state_->stopped) return;
    state_->started = true;
  }
  state_->start_info_writer();
  state_->server->start();
}

void LocalReceiver::stop() {
  {
    std::lock_guard lock(state_->lifecycle_mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  try {
    if (state_->server) state_->server->stop(std::chrono::milliseconds(2000));
  } catch (...) {
    log_swallowed_exception("receiver stop failed");
  }
  state_->write_token_file();
  state_->close_bridge_info();
}

const std::string& LocalReceiver::host() const { return state_->host; }
unsigned short LocalReceiver::port() const { return state_->port; }
const std::string& LocalReceiver::token() const { return state_->token; }
const fs::path& LocalReceiver::info_path() const { return state_->info_path; }
std::size_t LocalReceiver::max_body_bytes() const { return state_->max_body; }

ExtraRouter LocalReceiver::extra_router() const { return state_->extra_router(); }

void LocalReceiver::set_extra_router(ExtraRouter router) {
  std::lock_guard lock(state_->router_mutex);
  state_->router = std::move(router);
}

void LocalReceiver::publish(const std::string& event, Json payload, const std::string& client_ip,
                            const std::string& path) {
  state_->publish(event, std::move(payload), client_ip, path);
}

std::vector<ReceiverEvent> LocalReceiver::drain_widget_actions() {
  std::deque<ReceiverEvent> taken;
  {
    std::lock_guard lock(state_->queue_mutex);
    taken.swap(state_->widget_actions);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<ReceiverEvent> LocalReceiver::drain_events() {
  std::deque<ReceiverEvent> taken;
  {
    std::lock_guard lock(state_->queue_mutex);
    taken.swap(state_->events);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

CommandItem LocalReceiver::enqueue_command(const std::string& command, const Json& payload) {
  CommandItem item{trim(command), payload.is_object() ? payload : Json::object(), receipt_time_now()};
  {
    std::lock_guard lock(state_->queue_mutex);
    state_->commands.push_back(item);
  }
  state_->write_bridge_info(std::nullopt);
  return item;
}

std::optional<CommandItem> LocalReceiver::pop_next_command() { return state_->pop_next_command(); }

bool LocalReceiver::flush_bridge_info(std::chrono::milliseconds timeout) { return state_->flush_bridge_info(timeout); }

std::size_t LocalReceiver::pending_command_count() const { return state_->pending_commands(); }

void LocalReceiver::set_widget_state(const Json& updates) {
  if (!updates.is_object()) return;
  std::lock_guard lock(state_->widget_mutex);
  for (auto it = updates.begin(); it != updates.end(); ++it) state_->widget_state[it.key()] = it.value();
}

Json LocalReceiver::get_widget_state() const { return state_->get_widget_state(); }

std::optional<Response> LocalReceiver::check_head(const RequestHead& head, std::size_t& body_length) const {
  return state_->check_head(head, body_length);
}

namespace {

class Router {
 public:
  Router(LocalReceiver::State& state, const Request& request) : state_(state), request_(request) {
    split_target(request.head.target, path_, query_text_);
    route_ = route_of(path_);
  }

  Response answer() {
    try {
      return route();
    } catch (const RouteError& e) {
      return json_error_response(e.status, e.code);
    }
  }

 private:
  struct RouteRow {
    const char* method;
    const char* route;
    Response (Router::*handler)();
  };

  Response route() {
    static const RouteRow kRoutes[] = {
        {"GET", "/health", &Router::health},
        {"GET", "/bridge-info", &Router::bridge_info},
        {"GET", "/command/next", &Router::next_command},
        {"POST", "/event", &Router::ingest_event},
        {"POST", "", &Router::ingest_event},
    };
    const std::string& method = request_.head.method;
    if (method != "GET" && method != "POST") throw RouteError{405, "method_not_allowed"};
    for (const RouteRow& row : kRoutes)
      if (method == row.method && route_ == row.route) return (this->*row.handler)();
    return extra_route();
  }

  Response health() { return json_response(200, Json{{"ok", true}, {"tool", state_.slug}, {"version", 1}}); }

  Response bridge_info() {
    const std::string* host = request_.head.header("host");
    if (!host || !is_loopback_host_header(*host, state_.port)) throw RouteError{403, "forbidden"};
    return json_response(200, Json{{"ok", true},
                                   {"tool", state_.slug},
                                   {"version", 1},
                                   {"host", state_.host},
                                   {"port", state_.port},
                                   {"token", state_.token},
                                   {"pending_commands", state_.pending_commands()}});
  }

  Response next_command() {
    const QueryMap query = parse_query(query_text_);
    auto it = query.find("token");
    const std::string given = it == query.end() || it->second.empty() ? std::string() : it->second.front();
    if (!token_equals(given, state_.token)) throw RouteError{403, "forbidden"};
    auto item = state_.pop_next_command();
    return json_response(200, Json{{"ok", true}, {"command", item ? to_json(*item) : Json(nullptr)}});
  }

  Response ingest_event() {
    std::size_t length = 0;
    if (auto early = state_.check_head(request_.head, length)) return *early;
    const std::string& body = request_.body;
    if (body.size() != length) throw RouteError{400, "read_failed"};
    if (!is_valid_utf8(body) || !json_depth_within(body, state_.limits.max_json_depth))
      throw RouteError{400, "invalid_json"};
    Json payload = Json::parse(body, nullptr, false);
    if (payload.is_discarded()) throw RouteError{400, "invalid_json"};
    if (!payload.is_object()) throw RouteError{400, "invalid_payload"};
    if (!token_equals(member_text(payload, "token"), state_.token)) throw RouteError{403, "forbidden"};
    const std::string event = member_text(payload, "event");
    if (event.empty()) throw RouteError{400, "event_required"};
    try {
      state_.publish(event, std::move(payload), request_.head.peer, path_.empty() ? "/event" : request_.head.target);
    } catch (...) {
      log_exception("event not queued", "error", {{"event", utf8_truncate(event, 300)}});
      throw RouteError{500, "publish_failed"};
    }
    Json answer{{"ok", true}, {"accepted", event}};
    Json widget_state = state_.get_widget_state();
    if (!widget_state.empty()) answer["widget_state"] = std::move(widget_state);
    return json_response(202, answer);
  }

  Response extra_route() {
    if (request_.head.method == "POST") {
      std::size_t length = 0;
      if (auto early = state_.check_head(request_.head, length)) return *early;
    }
    ExtraRouter router = state_.extra_router();
    if (!router) throw RouteError{404, "not_found"};
    std::optional<RouterAnswer> answer;
    try {
      const std::string empty;
      answer = router(request_.head.method, route_, parse_query(query_text_),
                      request_.head.method == "POST" ? request_.body : empty, request_.head.headers);
    } catch (...) {
      log_exception("extra route failed", "error", {{"route", utf8_truncate(route_, 300)}});
      throw RouteError{500, "handler_failed"};
    }
    if (!answer) throw RouteError{404, "not_found"};
    return Response{answer->status, answer->content_type, std::move(answer->body), std::move(answer->headers)};
  }

  LocalReceiver::State& state_;
  const Request& request_;
  std::string path_;
  std::string query_text_;
  std::string route_;
};

}  // namespace

Response LocalReceiver::State::handle(const Request& request) { return Router(*this, request).answer(); }

Response LocalReceiver::handle(const Request& request) { return state_->handle(request); }

std::shared_ptr<LocalReceiver> start_local_receiver(const std::string& state_subdir, std::size_t max_body_bytes) {
  ReceiverOptions options;
  options.state_subdir = state_subdir;
  options.max_body_bytes = max_body_bytes;
  auto receiver = std::make_shared<LocalReceiver>(options);
  receiver->listen();
  receiver->start();
  static std::once_flag exit_hook;
  {
    std::lock_guard lock(exit_registry_mutex());
    exit_registry().push_back(receiver);
  }
  std::call_once(exit_hook, [] { std::atexit(stop_receivers_at_exit); });
  return receiver;
}

}  // namespace quillet
