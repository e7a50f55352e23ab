#pragma once
// The receiver's view of one HTTP exchange, free of any socket, so routing can be driven directly.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// @brief Header names are stored lower-cased; a repeated header keeps its first value (a repeated
/// `Host` makes the head malformed).
using HeaderMap = std::map<std::string, std::string>;
using QueryMap = std::map<std::string, std::vector<std::string>>;

/// @brief Request line and headers, as read before any body byte.
struct RequestHead {
  std::string method;   // as sent (methods are case-sensitive)
  std::string target;   // path with its query
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  HeaderMap headers;
  std::string peer;  // the client's address

  const std::string* header(std::string_view lower_name) const;
};

struct Request {
  RequestHead head;
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  HeaderMap headers = {};  // further response headers, by name
};

/// @brief Why a request head could not be read; answered with 400 or 431.
enum class HeadError { none, malformed, too_large };

/// @brief Parses "METHOD SP target SP HTTP/1.x CRLF (name: value CRLF)* CRLF". `text` holds the
/// head up to and including the empty line. Obsolete line folding and names with spaces are refused.
HeadError parse_request_head(std::string_view text, RequestHead& out);

/// @brief The announced body length of a head.
struct ContentLength {
  enum class Kind { missing, invalid, negative, value };
  Kind kind = Kind::missing;
  std::size_t value = 0;  // saturates at SIZE_MAX for very long digit strings
};
ContentLength parse_content_length(const RequestHead& head);

/// @brief The host the request names: the authority of an absolute-form target ("http://host:1/a"),
/// which takes the place of the `Host` header, else the `Host` header; absent when neither is there.
std::optional<std::string> request_host(const RequestHead& head);

/// @brief The target with the value of every query parameter named `name` replaced by "***", for logs.
std::string redact_query_value(std::string_view target, std::string_view name);

/// @brief Path and query of a request target ("/a/b?x=1" -> "/a/b", "x=1"); an absolute-form
/// target ("http://host/a") gives its path.
void split_target(std::string_view target, std::string& path, std::string& query);
/// @brief The path with trailing slashes removed ("/" becomes "").
std::string route_of(std::string_view path);
/// @brief Percent-decoded query, '+' as space, every value of a repeated name kept in order.
QueryMap parse_query(std::string_view query);

}  // namespace quillet
