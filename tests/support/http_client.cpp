/*
 * Two ways to talk HTTP to a server under test. One hands a request to libcurl and collects
 * status, headers and body through callbacks. The other writes raw bytes to a loopback socket and
 * gathers the answer until it is complete, the connection ends or a timer fires. The raw answer
 * stays one string, which the small parsers here take apart.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <boost/asio.hpp>
#include <cstdlib>
#include <mutex>

#include "common/text.h"

namespace quillet::testing {

namespace {
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
// libcurl calls this once per header line, status line included. Names are lower-cased for lookup,
// and a repeated name keeps its last value.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<HttpResult*>(user);
  std::string line(data, size * count);
  line = trim(line);
  if (starts_with(line, "HTTP/")) {
    // An interim "100 Continue" arrives before the real status line and must not be taken for it.
    if (line.find(" 100 ") == std::string::npos) result->status_line = line;
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    result->headers[ascii_lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  // Any count other than the one given makes libcurl abort the transfer.
  return size * count;
}
}  // namespace

bool answer_complete(const std::string& answer) {
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const std::string head = ascii_lower(answer.substr(0, head_end));
  const auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;  // read until the server closes
  // 17 is the length of "\r\ncontent-length:", and strtoul skips the blank after it. With
  // "HTTP/1.0 200 OK", "Content-Length: 5" and "hello", head_end is 34, so the answer is complete
  // at 34 + 4 + 5 = 43 bytes.
  const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  return answer.size() >= head_end + 4 + length;
}

HttpResult http_request(const std::string& method, const std::string& url, const std::string& body,
                        const std::vector<std::string>& headers) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResult result;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Keeps proxy settings in the environment from diverting loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must live until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  else
    result.error = curl_easy_strerror(rc);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

std::string raw_exchange(unsigned short port, const std::string& raw, std::chrono::milliseconds timeout) {
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  net::write(socket, net::buffer(raw));
  std::string answer;
  std::array<char, 4096> buf{};
  net::steady_timer timer(ioc, timeout);
  bool timed_out = false;
  timer.async_wait([&](boost::system::error_code ec) {
    // Cancelling the timer also runs this handler, but with an error, so a finished read is not
    // marked as timed out. Closing the socket makes the pending read fail, which ends the loop.
    if (!ec) {
      timed_out = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  });
  // The lambda starts its successor through this variable, so it must outlive ioc.run(), which
  // returns once neither a read nor the timer is pending.
  std::function<void()> read = [&] {
    socket.async_read_some(net::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      answer.append(buf.data(), n);
      if (ec || answer_complete(answer)) {
        timer.cancel();
        return;
      }
      read();
    });
  };
  read();
  ioc.run();
  if (timed_out) answer += "\n<timed out>";
  return answer;
}

int raw_status(const std::string& answer) {
  if (!starts_with(answer, "HTTP/1.") || answer.size() < 12) return 0;
  // In "HTTP/1.1 404" the code is the three characters from offset 9, hence the minimum of 12.
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string raw_body(const std::string& answer) {
  const auto pos = answer.find("\r\n\r\n");
  return pos == std::string::npos ? std::string() : answer.substr(pos + 4);
}

}  // namespace quillet::testing
