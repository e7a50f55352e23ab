#pragma once
// The receiver's route rows. Each row carries its checks — Host rule, body framing and limit, content
// type, token in the query or in the body — and the route table applies them in one place before the
// row's handler runs, for built-in rows and rows added from outside alike.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"
#include "core/receiver/http_types.h"

namespace quillet {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

enum class RouteAuth {
  none,
  query_token,  // the first `token` query value; checked from the head, before any body byte is read
  body_token,   // the `token` member of a JSON object body
};

enum class HostRule {
  any,
  loopback,  // the request must name 127.0.0.1 or localhost (with the receiver's port, or none)
};

enum class BodyRule {
  none,             // no body is read
  length_optional,  // Content-Length missing or unparsable counts as 0
  length_required,  // Content-Length must be a non-negative integer (411 otherwise)
};

/// @brief What a handler gets: the request and what the checks worked out.
struct RouteCall {
  const Request& request;
  std::string path;   // the target's path (no query)
  std::string route;  // the path without trailing slashes ("/" becomes "")
  std::string query_text;
  Json json;  // body_token rows: the parsed body, an object holding the right token
};

/// @brief Thrown by a handler (or a check) for an answer {"ok": false, "error": code}.
struct RouteError {
  int status;
  std::string code;
};

using RouteHandler = std::function<Response(RouteCall&)>;

struct RouteRow {
  std::string method;  // "GET" or "POST"; empty matches both
  std::string route;   // matched against the route; with `prefix`, every route starting with it
  bool prefix = false;
  RouteAuth auth = RouteAuth::none;
  HostRule host = HostRule::any;
  BodyRule body = BodyRule::none;
  std::size_t body_limit = 0;  // 0: the receiver's body limit
  std::string content_type;    // the media type a body must have (parameters ignored); empty: any
  RouteHandler handler;        // may throw RouteError; anything else thrown becomes 500 "handler_failed"
  /// Headers every answer of the row carries, refusals by its checks and errors included.
  std::map<std::string, std::string> headers;
  /// The handler may take long (archive work, a wait for a window): it runs off the serving threads.
  bool runs_long = false;
};

/// @brief A row with no checks yet: set the members that apply.
RouteRow route_row(std::string method, std::string route, RouteHandler handler);

/// @brief What the checks compare against.
struct RouteContext {
  unsigned short port = 0;
  std::size_t max_body = 0;
  std::string token;
  JsonReadLimits json;
};

/// @brief True when the `Origin` header is absent, a browser extension's origin, or the receiver's own
/// origin (http://127.0.0.1:PORT, http://localhost:PORT); a web page elsewhere gets no say.
bool origin_allowed(const RequestHead& head, unsigned short port);

class RouteTable {
 public:
  /// @brief Rows are tried in the order added; the first whose method and route match serves.
  void add(RouteRow row);
  /// @brief The row tried when no other matches.
  void set_fallback(RouteRow row);

  /// @brief The checks that need only the head. Absent: read `body_length` bytes, then call `handle`.
  std::optional<Response> check_head(const RequestHead& head, std::size_t& body_length,
                                     const RouteContext& context) const;
  /// @brief Checks the whole request and runs the row's handler.
  Response handle(const Request& request, const RouteContext& context) const;
  /// @brief True when the row serving `head` runs long (see `RouteRow::runs_long`).
  bool runs_long(const RequestHead& head) const;
  /// @brief The answer for a body the client cut short: 400 "read_failed" where the length is required,
  /// absent (go on with an empty body) elsewhere.
  std::optional<Response> on_body_cut(const RequestHead& head) const;

 private:
  std::shared_ptr<const RouteRow> find(const std::string& method, const std::string& route) const;
  Response run(const RouteRow& row, RouteCall& call) const;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const RouteRow>> rows_;
  std::shared_ptr<const RouteRow> fallback_;
};

/// @brief {"ok": false, "error": code} with the given status.
Response json_error_response(int status, const std::string& code);
Response json_response(int status, const Json& body);

}  // namespace quillet
