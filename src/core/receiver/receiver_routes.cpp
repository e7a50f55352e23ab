/*
 * Matches requests to rows and applies each row's checks before its handler runs. A request goes
 * through check_head first, which needs no body and reports how many bytes to read; handle then
 * repeats those checks on the complete request, parses a body that must hold the token and calls
 * the handler. Refusals travel as RouteError and become JSON answers in these two methods. Rows
 * are shared pointers to const, so the mutex is held only for a lookup and handlers run without
 * it, even while rows are being added.
 */
#include "core/receiver/receiver_routes.h"

#include "common/text.h"
#include "core/log/logger.h"
#include "core/receiver/receiver_security.h"

namespace quillet {

namespace {

// The replace handler writes U+FFFD for invalid UTF-8, where the default strict handler would
// throw while an answer is being built.
std::string dump_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string route_of_target(const std::string& target) {
  std::string path, query;
  split_target(target, path, query);
  return route_of(path);
}

// A prefix is compared as plain text, not by path segment: "/api" as a prefix also matches
// "/apiary".
bool route_matches(const RouteRow& row, const std::string& method, const std::string& route) {
  if (!row.method.empty() && row.method != method) return false;
  return row.prefix ? starts_with(route, row.route) : route == row.route;
}

std::string media_type(const RequestHead& head) {
  const std::string* raw = head.header("content-type");
  if (!raw) return {};
  // Without a ';' find gives npos and substr keeps the whole value; "Text/HTML; charset=x" gives
  // "text/html".
  return ascii_lower(trim(std::string_view(*raw).substr(0, raw->find(';'))));
}

/// The body length the row's framing rule allows, or the refusal.
std::size_t checked_body_length(const RouteRow& row, const RequestHead& head, std::size_t limit) {
  if (row.body == BodyRule::none) return 0;
  const ContentLength length = parse_content_length(head);
  // Chunked bodies are not read: a request that announces one gets "length required" instead of a
  // wait for a length that never comes.
  if (head.header("transfer-encoding")) throw RouteError{411, "length_required"};
  if (row.body == BodyRule::length_required) {
    // A negative length ends here with 411, but gets 413 below where the length is optional.
    if (length.kind != ContentLength::Kind::value) throw RouteError{411, "length_required"};
  } else if (length.kind == ContentLength::Kind::negative) {
    throw RouteError{413, "payload_too_large"};
  }
  const std::size_t value = length.kind == ContentLength::Kind::value ? length.value : 0;
  if (value > limit) throw RouteError{413, "payload_too_large"};
  // This applies even to a length of 0, and a missing header gives an empty type, which cannot
  // match.
  if (!row.content_type.empty() && media_type(head) != ascii_lower(row.content_type))
    throw RouteError{415, "unsupported_media_type"};
  return value;
}

std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // A number is compared by its JSON text, so 12345 can match the token "12345"; null, booleans,
  // arrays and objects give empty text, which token_equals never accepts.
  if (it->is_number()) return it->dump();
  return {};
}

/// A JSON object body holding the receiver's token, parsed in linear time within the caps; refused
/// before the token is compared when it is not.
Json body_with_token(const std::string& body, const RouteContext& context) {
  if (!is_valid_utf8(body)) throw RouteError{400, "invalid_json"};
  JsonReadResult parsed = read_json_bounded(body, context.json);
  if (!parsed.ok()) throw RouteError{400, "invalid_json"};
  if (!parsed.value.is_object()) throw RouteError{400, "invalid_payload"};
  // Two tokens leave it open which one a reader believes.
  for (const std::string& key : parsed.repeated_top_level_keys)
    if (key == "token") throw RouteError{400, "invalid_payload"};
  if (!token_equals(member_text(parsed.value, "token"), context.token)) throw RouteError{403, "forbidden"};
  // A member of a local is not moved implicitly on return; without std::move the parsed tree would
  // be copied.
  return std::move(parsed.value);
}

/// The row's own headers added to an answer; a header the answer sets itself stays.
Response with_row_headers(const RouteRow* row, Response answer) {
  // The row is null when the refusal came before a row was found, as with a foreign origin or an
  // unknown route.
  if (row)
    for (const auto& [name, value] : row->headers) answer.headers.try_emplace(name, value);
  return answer;
}

}  // namespace

Response json_response(int status, const Json& body) { return Response{status, kJsonContentType, dump_json(body)}; }

Response json_error_response(int status, const std::string& code) {
  return json_response(status, Json{{"ok", false}, {"error", code}});
}

bool origin_allowed(const RequestHead& head, unsigned short port) {
  const std::string* raw = head.header("origin");
  if (!raw) return true;
  const std::string origin = ascii_lower(*raw);
  constexpr std::string_view kExtension = "chrome-extension://";
  // The bare scheme with nothing after it is refused.
  if (starts_with(origin, kExtension)) return origin.size() > kExtension.size();
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

RouteRow route_row(std::string method, std::string route, RouteHandler handler) {
  RouteRow row;
  row.method = std::move(method);
  row.route = std::move(route);
  row.handler = std::move(handler);
  return row;
}

void RouteTable::add(RouteRow row) {
  std::lock_guard lock(mutex_);
  rows_.push_back(std::make_shared<const RouteRow>(std::move(row)));
}

void RouteTable::set_fallback(RouteRow row) {
  std::lock_guard lock(mutex_);
  fallback_ = std::make_shared<const RouteRow>(std::move(row));
}

std::shared_ptr<const RouteRow> RouteTable::find(const std::string& method, const std::string& route) const {
  std::lock_guard lock(mutex_);
  for (const auto& row : rows_)
    if (route_matches(*row, method, route)) return row;
  // The fallback has to match as well: to catch every route it needs an empty method and an empty
  // route with `prefix` set.
  return fallback_ && route_matches(*fallback_, method, route) ? fallback_ : nullptr;
}

std::optional<Response> RouteTable::check_head(const RequestHead& head, std::size_t& body_length,
                                               const RouteContext& context) const {
  body_length = 0;
  // Declared outside the try so that the catch can still add the row's headers to a refusal.
  std::shared_ptr<const RouteRow> row;
  try {
    // Before any other work: a web page must not be able to drive the receiver at all.
    if (!origin_allowed(head, context.port)) throw RouteError{403, "forbidden"};
    // Tested before the lookup, so a row with an empty method still serves only these two.
    if (head.method != "GET" && head.method != "POST") throw RouteError{405, "method_not_allowed"};
    row = find(head.method, route_of_target(head.target));
    if (!row) throw RouteError{404, "not_found"};
    if (row->host == HostRule::loopback) {
      const auto host = request_host(head);
      if (!host || !is_loopback_host_header(*host, context.port)) throw RouteError{403, "forbidden"};
    }
    body_length = checked_body_length(*row, head, row->body_limit ? row->body_limit : context.max_body);
    if (row->auth == RouteAuth::query_token) {
      std::string path, query_text;
      split_target(head.target, path, query_text);
      const QueryMap query = parse_query(query_text);
      auto it = query.find("token");
      const std::string given = it == query.end() || it->second.empty() ? std::string() : it->second.front();
      if (!token_equals(given, context.token)) throw RouteError{403, "forbidden"};
    }
    return std::nullopt;
  } catch (const RouteError& e) {
    // The length may already be set when the query token fails; a refused head must not ask for a
    // body.
    body_length = 0;
    return with_row_headers(row.get(), json_error_response(e.status, e.code));
  }
}

Response RouteTable::handle(const Request& request, const RouteContext& context) const {
  std::size_t length = 0;
  // A caller that skipped check_head still gets its checks here, and `length` is filled for the
  // comparison below.
  if (auto early = check_head(request.head, length, context)) return *early;
  const auto row = find(request.head.method, route_of_target(request.head.target));
  // This lookup takes the lock anew, and the fallback may have been replaced since the one in
  // check_head.
  if (!row) return json_error_response(404, "not_found");
  RouteCall call{request, {}, {}, {}, Json()};
  split_target(request.head.target, call.path, call.query_text);
  call.route = route_of(call.path);
  try {
    // Rows with an optional length are left out, because on_body_cut lets those go on with an
    // empty body.
    if (row->body == BodyRule::length_required && request.body.size() != length) throw RouteError{400, "read_failed"};
    if (row->auth == RouteAuth::body_token) call.json = body_with_token(request.body, context);
    return with_row_headers(row.get(), run(*row, call));
  } catch (const RouteError& e) {
    return with_row_headers(row.get(), json_error_response(e.status, e.code));
  }
}

// Only the lookup is done, so this can be true for a head that check_head refuses.
bool RouteTable::runs_long(const RequestHead& head) const {
  const auto row = find(head.method, route_of_target(head.target));
  return row && row->runs_long;
}

std::optional<Response> RouteTable::on_body_cut(const RequestHead& head) const {
  const auto row = find(head.method, route_of_target(head.target));
  if (row && row->body == BodyRule::length_required) return json_error_response(400, "read_failed");
  return std::nullopt;
}

Response RouteTable::run(const RouteRow& row, RouteCall& call) const {
  try {
    return row.handler(call);
  } catch (const RouteError&) {
    // Without this earlier catch, the one below would turn the status a handler chose into 500.
    throw;
  } catch (...) {
    log_exception("route handler failed", "error", {{"route", utf8_truncate(call.route, 300)}});
    throw RouteError{500, "handler_failed"};
  }
}

}  // namespace quillet
