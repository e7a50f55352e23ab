#include "nmh/program_probe.h"

#include <boost/asio.hpp>
#include <string>

#include "common/json.h"

namespace quillet::nmh {

namespace asio = boost::asio;

namespace {
constexpr const char* kToolSlug = "gemini_quillet";
}

bool program_answers_health(unsigned short port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  const std::string request = "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string response;
  socket.async_connect({asio::ip::address_v4::loopback(), port}, [&](const boost::system::error_code& ec) {
    if (ec) return;
    asio::async_write(socket, asio::buffer(request), [&](const boost::system::error_code& wec, std::size_t) {
      if (wec) return;
      // One request per connection: the answer ends when the program closes it.
      asio::async_read(socket, asio::dynamic_buffer(response, 64 * 1024),
                       [](const boost::system::error_code&, std::size_t) {});
    });
  });
  io.run_for(timeout);
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12 || response.compare(9, 3, "200") != 0) return false;
  const auto split = response.find("\r\n\r\n");
  if (split == std::string::npos) return false;
  const Json body = Json::parse(response.substr(split + 4), nullptr, false);
  return body.is_object() && body.value("ok", false) == true && body.value("tool", "") == kToolSlug;
}

}  // namespace quillet::nmh
