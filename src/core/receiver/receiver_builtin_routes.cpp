/*
 * Supplies the built-in rows of the receiver's route table: health, bridge info, the next command
 * and incoming events. `add_builtin_routes` binds each handler to the receiver's state and sets
 * the row's host, token and body rules. Handlers then work on the shared queues and either return
 * JSON or throw a `RouteError` with a status and code.
 */
#include "common/text.h"
#include "core/log/logger.h"
#include "core/receiver/receiver_state.h"

namespace quillet {

namespace {

// Numbers are accepted as their JSON text, so 7 gives "7". A missing member, a boolean, null or a
// nested value gives an empty string, which `ingest_event` refuses.
std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

Response health(LocalReceiver::State& s) {
  return json_response(200, Json{{"ok", true}, {"tool", s.slug}, {"version", 1}});
}

Response bridge_info(LocalReceiver::State& s) {
  return json_response(200, Json{{"ok", true},
                                 {"tool", s.slug},
                                 {"version", 1},
                                 {"host", s.host},
                                 {"port", s.port},
                                 {"token", s.token},
                                 {"pending_commands", s.queues.pending_commands()}});
}

Response next_command(LocalReceiver::State& s) {
  // The command leaves the queue before the answer is built, so each is handed out once. An empty
  // queue still answers 200, with `command` null.
  auto item = s.pop_next_command();
  return json_response(200, Json{{"ok", true}, {"command", item ? to_json(*item) : Json(nullptr)}});
}

Response ingest_event(LocalReceiver::State& s, RouteCall& call) {
  const std::string event = member_text(call.json, "event");
  if (event.empty()) throw RouteError{400, "event_required"};
  try {
    // The body is moved into the queue, so `event` was copied out beforehand and `call.json` must
    // not be read afterwards. A post to the root is recorded as "/event", any other with its full
    // target.
    s.publish(event, std::move(call.json), call.request.head.peer,
              call.path.empty() ? "/event" : call.request.head.target);
  } catch (...) {
    log_exception("event not queued", "error", {{"event", utf8_truncate(event, 300)}});
    throw RouteError{500, "publish_failed"};
  }
  Json answer{{"ok", true}, {"accepted", event}};
  // Widget state rides back on the event's answer and is left out when empty.
  Json widget_state = s.queues.widget_state();
  if (!widget_state.empty()) answer["widget_state"] = std::move(widget_state);
  return json_response(202, answer);
}

}  // namespace

void add_builtin_routes(LocalReceiver::State& state) {
  // A plain pointer suffices because the table holding these handlers is part of the state; a
  // shared pointer would make the state keep itself alive.
  LocalReceiver::State* s = &state;
  state.routes.add(route_row("GET", "/health", [s](RouteCall&) { return health(*s); }));

  RouteRow info = route_row("GET", "/bridge-info", [s](RouteCall&) { return bridge_info(*s); });
  info.host = HostRule::loopback;
  state.routes.add(std::move(info));

  RouteRow command = route_row("GET", "/command/next", [s](RouteCall&) { return next_command(*s); });
  // Fetching consumes a command, so the row requires the token, taken from the query as this
  // request has no body to carry it.
  command.auth = RouteAuth::query_token;
  state.routes.add(std::move(command));

  // The empty route is what "/" becomes once its trailing slash is removed, so events may be
  // posted to either place.
  for (const char* route : {"/event", ""}) {
    RouteRow event = route_row("POST", route, [s](RouteCall& call) { return ingest_event(*s, call); });
    event.auth = RouteAuth::body_token;
    event.body = BodyRule::length_required;
    state.routes.add(std::move(event));
  }

  // GET anything else, or POST anything else after the body limit: no such route.
  RouteRow rest = route_row("", "", [](RouteCall&) -> Response { throw RouteError{404, "not_found"}; });
  rest.prefix = true;
  rest.body = BodyRule::length_optional;
  state.routes.set_fallback(std::move(rest));
}

}  // namespace quillet
