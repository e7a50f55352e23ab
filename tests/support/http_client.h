#pragma once
// Talking to the receiver over real loopback sockets: libcurl for well-formed requests, a raw socket
// for malformed, partial or stalled ones.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quillet::testing {

struct HttpResult {
  long status = 0;                             // 0 when the exchange failed
  std::string status_line;                     // e.g. "HTTP/1.0 200 OK"
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
  std::string error;
};

/// @brief One request with libcurl. `headers` are extra "Name: value" lines.
HttpResult http_request(const std::string& method, const std::string& url, const std::string& body = {},
                        const std::vector<std::string>& headers = {});

/// @brief Sends `raw` bytes on a fresh connection and reads one answer: until its Content-Length is
/// complete, the server closes, or `timeout` passes.
std::string raw_exchange(unsigned short port, const std::string& raw,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// @brief True when `answer` holds a whole head and as many body bytes as its Content-Length names.
bool answer_complete(const std::string& answer);
/// @brief The status code of a raw HTTP answer (0 when none).
int raw_status(const std::string& answer);
/// @brief The body of a raw HTTP answer.
std::string raw_body(const std::string& answer);

}  // namespace quillet::testing
