/*
 * Ties the HTTP server, the route table, the queues and the bridge-info writer together in one
 * shared `State`. Requests reach the route table through callbacks installed by `listen`, and
 * events and commands pass through the queues, with the info writer told of changes. The order is
 * construct, `listen`, `start`, `stop`; `start` calls `listen` itself when needed, and a stopped
 * receiver does not serve again. `start_local_receiver` runs the whole sequence and registers the
 * receiver to be stopped at process exit.
 */
#include "core/receiver/local_receiver.h"

#include <cstdlib>
#include <mutex>

#include "common/env.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/log/logger.h"
#include "core/receiver/receiver_security.h"
#include "core/receiver/receiver_state.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "platform/process_info.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr unsigned short kFallbackPort = 32112;
constexpr const char* kInfoFileName = "extension_bridge.json";

/// The Server header: the tool id without its separators, as in "ToolNameReceiver/1.0".
std::string server_name() { return replace_all(tool_id(), "_", "") + "Receiver/1.0"; }

std::mutex& exit_registry_mutex() {
  static std::mutex m;
  return m;
}
// Weak entries let a receiver be destroyed as soon as its owners drop it; the registry only finds
// those still alive at exit. Access goes through `exit_registry_mutex`.
std::vector<std::weak_ptr<LocalReceiver>>& exit_registry() {
  static std::vector<std::weak_ptr<LocalReceiver>> receivers;
  return receivers;
}
void stop_receivers_at_exit() {
  // Strong references are collected under the lock and stopped after it is released, so a stop
  // that waits for threads does not hold the registry, and no receiver vanishes in between.
  std::vector<std::shared_ptr<LocalReceiver>> live;
  {
    std::lock_guard lock(exit_registry_mutex());
    for (auto& weak : exit_registry())
      if (auto r = weak.lock()) live.push_back(std::move(r));
  }
  for (auto& r : live) r->stop();
}

}  // namespace

// Writes the UTC offset as digits: a trailing "Z" becomes "+00:00", and text without one is
// returned unchanged.
std::string receipt_time_now() {
  std::string text = utc_iso_now();
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

unsigned short resolve_receiver_port() {
  unsigned short fallback = kFallbackPort;
  const Json config = tool_config();
  if (auto it = config.find("default_port");
      it != config.end() && it->is_number_unsigned() && it->get<unsigned>() <= 65535)
    fallback = static_cast<unsigned short>(it->get<unsigned>());
  // 65435 is the highest port that still fits after adding 100. A test installation thus moves
  // 32112 to 32212, while a port from the environment, read below, is used without the shift.
  if (is_test_mode() && fallback <= 65435) fallback = static_cast<unsigned short>(fallback + 100);
  const std::string raw = trim(get_env("QUILLET_LOCAL_RECEIVER_PORT").value_or(""));
  if (raw.empty()) return fallback;
  // Five digits at most keep `stoul` from throwing: the largest value is 99999, and the range test
  // below sends anything above 65535 to the fallback. "0" passes and asks for a free port.
  if (raw.size() > 5 || raw.find_first_not_of("0123456789") != std::string::npos) return fallback;
  const unsigned long value = std::stoul(raw);
  return value <= 65535 ? static_cast<unsigned short>(value) : fallback;
}

// Takes its values at the time of the call, so text made after `listen` shows the bound port
// rather than a configured 0. It contains the token, as does the file built from it.
Json LocalReceiver::State::describe(const std::optional<std::string>& last_event) const {
  Json info{{"tool", slug},
            {"version", 1},
            {"pid", platform::process_id()},
            {"host", host},
            {"port", port},
            {"token", token},
            {"max_body_bytes", max_body},
            {"pending_commands", queues.pending_commands()},
            {"updated_at", receipt_time_now()}};
  if (last_event) info["last_event"] = *last_event;
  return info;
}

void LocalReceiver::State::publish(const std::string& event, Json payload, const std::string& client_ip,
                                   const std::string& path) {
  // The event is queued before the info update is requested, so an exception from the queue leaves
  // no announcement of an event that was not stored.
  queues.push_event(ReceiverEvent{event, std::move(payload), receipt_time_now(), client_ip, path.empty() ? "/" : path});
  info->request(event);
}

std::optional<CommandItem> LocalReceiver::State::pop_next_command() {
  auto item = queues.pop_command();
  // Asked for after the pop, so the new text counts one command fewer. An empty queue changes
  // nothing and requests no update.
  if (item) info->request(std::nullopt);
  return item;
}

// Does everything short of opening a socket. The slug and folder must be set before the token
// lookup and the info writer, which both use them.
LocalReceiver::LocalReceiver(ReceiverOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.slug = tool_slug();
  s.folder = receiver_state_folder(options.state_subdir);
  s.max_body = options.max_body_bytes;
  s.limits = options.limits;
  s.port = options.port ? *options.port : resolve_receiver_port();
  s.token = reusable_token(s.folder, s.slug);
  if (s.token.empty()) s.token = make_receiver_token();
  // The callback may keep a plain reference because the writer is owned by the very state it
  // describes, and that state stays at one heap address.
  s.info = std::make_unique<BridgeInfoWriter>(
      s.folder / kInfoFileName, [&s](const std::optional<std::string>& last) { return s.describe(last); });
  add_builtin_routes(s);
}

LocalReceiver::~LocalReceiver() { stop(); }

// Repeated calls return at once. The state's port, server and `listening` flag change only after
// the bind has succeeded, so a failed call leaves them as they were and can be tried again.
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
    return state->routes.check_head(head, length, state->route_context());
  };
  handlers.on_body_read_failure = [weak](const RequestHead& head) -> std::optional<Response> {
    auto state = weak.lock();
    return state ? state->routes.on_body_cut(head) : std::nullopt;
  };
  handlers.handle = [weak](const Request& request) {
    auto state = weak.lock();
    return state ? state->routes.handle(request, state->route_context())
                 : json_error_response(503, "receiver_unavailable");
  };
  handlers.runs_long = [weak](const RequestHead& head) {
    auto state = weak.lock();
    return state && state->routes.runs_long(head);
  };
  handlers.error_answer = [](int status, const std::string& code) { return json_error_response(status, code); };
  // A token may travel in the query, so its value is masked before a target reaches a log line.
  handlers.loggable_target = [](const std::string& target) { return redact_query_value(target, "token"); };
  HttpServerOptions server_options{state_->host, state_->port, server_name(), state_->limits};
  auto server = std::make_unique<HttpServer>(std::move(server_options), std::move(handlers));
  server->listen();
  // With a configured port of 0 this is where the real number becomes known; `port()` and the
  // bridge info read it from here.
  state_->port = server->port();
  state_->server = std::move(server);
  state_->listening = true;
}

void LocalReceiver::start() {
  // Called before the lock is taken, since `listen` locks the same mutex.
  if (!state_->listening) listen();
  {
    std::lock_guard lock(state_->lifecycle_mutex);
    if (state_->started || state_->stopped) return;
    state_->started = true;
  }
  // The info writer starts before the server does, and both run outside the lock, guarded by the
  // `started` flag.
  state_->info->start();
  state_->server->start();
}

// The first caller does the work; later ones, such as the destructor after an exit hook, return at
// once without waiting for it to finish. It also works on a receiver that never listened, whose
// server is null.
void LocalReceiver::stop() {
  {
    std::lock_guard lock(state_->lifecycle_mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  try {
    // An exception here is logged and swallowed so that the token file is still written and the
    // info writer still closed.
    if (state_->server) state_->server->stop(std::chrono::milliseconds(2000));
  } catch (...) {
    log_swallowed_exception("receiver stop failed");
  }
  write_token_file(state_->folder, state_->slug, state_->token);
  state_->info->close();
}

const std::string& LocalReceiver::host() const { return state_->host; }
unsigned short LocalReceiver::port() const { return state_->port; }
const std::string& LocalReceiver::token() const { return state_->token; }
const fs::path& LocalReceiver::info_path() const { return state_->info->path(); }
std::size_t LocalReceiver::max_body_bytes() const { return state_->max_body; }

void LocalReceiver::add_route(RouteRow row) { state_->routes.add(std::move(row)); }

void LocalReceiver::publish(const std::string& event, Json payload, const std::string& client_ip,
                            const std::string& path) {
  state_->publish(event, std::move(payload), client_ip, path);
}

std::vector<ReceiverEvent> LocalReceiver::drain_widget_actions() { return state_->queues.drain_widget_actions(); }

std::vector<ReceiverEvent> LocalReceiver::drain_events() { return state_->queues.drain_events(); }

// Pushes first and then requests the update, so that the pending count includes the new command.
CommandItem LocalReceiver::enqueue_command(const std::string& command, const Json& payload) {
  CommandItem item = state_->queues.push_command(command, payload);
  state_->info->request(std::nullopt);
  return item;
}

std::optional<CommandItem> LocalReceiver::pop_next_command() { return state_->pop_next_command(); }

bool LocalReceiver::flush_bridge_info(std::chrono::milliseconds timeout) { return state_->info->flush(timeout); }

std::size_t LocalReceiver::pending_command_count() const { return state_->queues.pending_commands(); }

void LocalReceiver::set_widget_state(const Json& updates) { state_->queues.set_widget_state(updates); }

Json LocalReceiver::get_widget_state() const { return state_->queues.widget_state(); }

std::optional<Response> LocalReceiver::check_head(const RequestHead& head, std::size_t& body_length) const {
  return state_->routes.check_head(head, body_length, state_->route_context());
}

Response LocalReceiver::handle(const Request& request) {
  return state_->routes.handle(request, state_->route_context());
}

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
    // Reached only when `listen` and `start` did not throw, so a receiver that failed to bind is
    // not registered.
    exit_registry().push_back(receiver);
  }
  // Registered once per process, and after the registry's statics have been built. Exit handlers
  // run in reverse order, so the hook runs before the vector is destroyed.
  std::call_once(exit_hook, [] { std::atexit(stop_receivers_at_exit); });
  return receiver;
}

}  // namespace quillet
