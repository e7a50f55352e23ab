/*
 * Sends one HTTP request and judges whatever arrived before the deadline. Connect, write and read
 * are chained, each started by the handler of the one before, and a failure simply ends the chain,
 * leaving the response empty or partial for the checks to refuse.
 */
#include "common/health_probe.h"

#include <boost/asio.hpp>

#include "common/json_reader.h"
#include "common/text.h"

namespace quillet {

namespace asio = boost::asio;

bool tool_answers_health(const std::string& host, unsigned short port, std::string_view tool,
                         std::chrono::milliseconds timeout) {
  boost::system::error_code address_error;
  // Only literal addresses are parsed, with no name lookup, so "localhost" is mapped by hand.
  const asio::ip::address address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, address_error);
  if (address_error) return false;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  const std::string request = "GET /health HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  std::string response;
  socket.async_connect({address, port}, [&](const boost::system::error_code& ec) {
    if (ec) return;
    asio::async_write(socket, asio::buffer(request), [&](const boost::system::error_code& wec, std::size_t) {
      if (wec) return;
      // One request per connection: the answer ends when the program closes it.
      asio::async_read(socket, asio::dynamic_buffer(response, std::size_t{64} * 1024),
                       [](const boost::system::error_code&, std::size_t) {});
    });
  });
  // Returns when the chain ends or time runs out; the handlers refer to locals, which outlive this
  // call.
  io.run_for(timeout);
  // In "HTTP/1.0 200" the status occupies offsets 9 to 11, hence at least 12 characters.
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12 || response.compare(9, 3, "200") != 0) return false;
  const auto split = response.find("\r\n\r\n");
  if (split == std::string::npos) return false;
  const Json body = read_json_bounded(std::string_view(response).substr(split + 4)).value;
  if (!body.is_object() || body.value("ok", false) != true) return false;
  const auto answered = body.find("tool");
  return answered != body.end() && answered->is_string() &&
         ascii_lower(answered->get<std::string>()) == ascii_lower(tool);
}

}  // namespace quillet
