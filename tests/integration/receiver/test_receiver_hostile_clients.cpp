// The receiver under clients that keep connections, pipeline, stall, flood or exhaust descriptors,
// driven over real loopback sockets.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "core/receiver/local_receiver.h"
#include "support/http_client.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using testing::raw_body;
using testing::raw_exchange;
using testing::raw_status;

/// Everything the server sends on one connection until it closes (or `timeout`).
std::string read_until_close(tcp::socket& socket, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  socket.non_blocking(true);
  std::array<char, 4096> buf{};
  while (std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(net::buffer(buf), ec);
    if (ec == net::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    answer.append(buf.data(), n);
    if (ec) return answer;
  }
  return answer + "<still open>";
}

int count_answers(const std::string& stream) {
  int n = 0;
  for (std::size_t at = stream.find("HTTP/1."); at != std::string::npos; at = stream.find("HTTP/1.", at + 1)) ++n;
  return n;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class ReceiverHostileClientsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (receiver) receiver->stop();
  }

  void start(ReceiverLimits limits = {}) {
    if (receiver) receiver->stop();
    ReceiverOptions options;
    options.port = 0;
    options.limits = limits;
    receiver = std::make_shared<LocalReceiver>(options);
    receiver->start();
  }

  tcp::socket connect() {
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), receiver->port()});
    return socket;
  }

  std::string event_request(const std::string& event, const std::string& connection = {}) const {
    const std::string body = Json{{"token", receiver->token()}, {"event", event}}.dump();
    return "POST /event HTTP/1.1\r\nHost: 127.0.0.1\r\n" + connection +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  testing::ScopedDataHome home;
  net::io_context ioc;
  std::shared_ptr<LocalReceiver> receiver;
};

TEST_F(ReceiverHostileClientsTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  tcp::socket socket = connect();
  // Three requests in one write; the last asks to close, so the stream ends after its answer.
  net::write(socket, net::buffer(event_request("first") + "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                                 event_request("second", "Connection: close\r\n")));
  const std::string stream = read_until_close(socket);
  EXPECT_EQ(count_answers(stream), 3) << stream;
  const auto first = stream.find("\"accepted\":\"first\"");
  const auto health = stream.find("\"tool\":");
  const auto second = stream.find("\"accepted\":\"second\"");
  ASSERT_NE(second, std::string::npos) << stream;
  EXPECT_LT(first, health);
  EXPECT_LT(health, second);
  const auto events = receiver->drain_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "first");

  // HTTP/1.0 closes after each answer unless asked to keep the connection.
  tcp::socket old = connect();
  net::write(old, net::buffer(std::string("GET /health HTTP/1.0\r\n\r\n")));
  const std::string once = read_until_close(old);
  EXPECT_EQ(count_answers(once), 1);
  EXPECT_NE(once.find("Connection: close"), std::string::npos);
}

TEST_F(ReceiverHostileClientsTest, ABodyLeftUnreadIsNeverTakenForTheNextRequest) {
  const std::string smuggled = "GET /command/next?token=" + receiver->token() + " HTTP/1.1\r\n\r\n";
  receiver->enqueue_command("capture_snapshot");
  struct Case {
    std::string name, head;
    int status;
  };
  const std::vector<Case> cases = {
      {"answered before its body", "POST /event HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {"chunked", "POST /event HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"foreign origin", "POST /event HTTP/1.1\r\nOrigin: https://evil.example\r\nContent-Length: 40\r\n\r\n", 403},
      {"GET with a body", "GET /health HTTP/1.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = connect();
    net::write(socket, net::buffer(c.head + smuggled));
    const std::string stream = read_until_close(socket);
    EXPECT_EQ(raw_status(stream), c.status) << stream;
    EXPECT_EQ(count_answers(stream), 1) << stream;
  }
  EXPECT_EQ(receiver->pending_command_count(), 1u);
}

TEST_F(ReceiverHostileClientsTest, RefusesAmbiguousHeadsAtOnce) {
  const std::string port = std::to_string(receiver->port());
  struct Case {
    std::string name, raw;
    int status;
  };
  const std::vector<Case> cases = {
      {"two Host lines", "GET /bridge-info HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"absolute target naming another host", "GET http://evil.example/bridge-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       403},
      {"absolute target naming the receiver", "GET http://127.0.0.1:" + port + "/bridge-info HTTP/1.1\r\n\r\n", 200},
      // Bare line feeds: answered now, not after the head deadline.
      {"bare LF line ends", "GET /health HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
      {"bare LF after a good line", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_exchange(receiver->port(), c.raw, std::chrono::seconds(3));
    EXPECT_EQ(raw_status(answer), c.status) << answer;
  }
}

TEST_F(ReceiverHostileClientsTest, KeepsAnsweringWhileTwoHundredSlowClientsHoldConnections) {
  const std::size_t threads_before = thread_count();
  std::vector<tcp::socket> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(connect());
    switch (i % 3) {
      case 0:
        break;  // idle: connected, nothing sent
      case 1:
        net::write(slow.back(), net::buffer(std::string("POST /event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le")));
        break;
      default:
        net::write(slow.back(), net::buffer(std::string("POST /event HTTP/1.1\r\nContent-Length: 5000\r\n\r\n{\"to")));
        break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Waiting connections cost the receiver no thread.
  EXPECT_LE(thread_count(), threads_before);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(raw_status(raw_exchange(receiver->port(), "GET /health HTTP/1.1\r\n\r\n", std::chrono::seconds(3))), 200);
    EXPECT_EQ(raw_status(raw_exchange(receiver->port(), event_request("status"), std::chrono::seconds(3))), 202);
    // The slow clients keep trickling and are still being dropped to make room.
    for (std::size_t i = 1; i < slow.size(); i += 3) {
      boost::system::error_code ignored;
      net::write(slow[i], net::buffer(std::string("n")), ignored);
    }
  }
  EXPECT_EQ(receiver->drain_events().size(), 3u);
}

TEST_F(ReceiverHostileClientsTest, CapsBodyBytesHeldAcrossConnections) {
  ReceiverLimits limits;
  limits.max_body_bytes_in_flight = 1024 * 1024;
  start(limits);
  const std::size_t announced = 800 * 1024;
  const std::string head = "POST /event HTTP/1.1\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
  tcp::socket holder = connect();
  net::write(holder, net::buffer(head + std::string(600 * 1024, ' ')));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  tcp::socket second = connect();
  boost::system::error_code ec;
  net::write(second, net::buffer(head + std::string(announced, ' ')), ec);
  const std::string refused = read_until_close(second);
  EXPECT_EQ(raw_status(refused), 503) << refused.substr(0, 200);
  EXPECT_EQ(Json::parse(raw_body(refused), nullptr, false), (Json{{"ok", false}, {"error", "busy"}}));

  // Announcing a large body commits nothing: many such heads are all still read.
  std::vector<tcp::socket> announcing;
  for (int i = 0; i < 8; ++i) {
    announcing.push_back(connect());
    net::write(announcing.back(), net::buffer("POST /event HTTP/1.1\r\nContent-Length: 16000000\r\n\r\n{"));
  }
  net::write(holder, net::buffer(std::string(announced - 600 * 1024, ' ')));
  EXPECT_EQ(raw_status(read_until_close(holder)), 400);  // all blanks: not JSON, but read to the end
  EXPECT_EQ(raw_status(raw_exchange(receiver->port(), event_request("after"), std::chrono::seconds(3))), 202);
}

/// 0 when the receiver answers again after running out of descriptors; another number says what went wrong.
int serve_through_descriptor_exhaustion(LocalReceiver& receiver) {
  net::io_context ioc;
  // Out of descriptors, the undefined-behaviour checker cannot open the pipe it probes memory with, and a
  // virtual call it has not seen before looks broken to it: serve a few requests first so it has seen them.
  for (int i = 0; i < 3; ++i)
    if (raw_status(raw_exchange(receiver.port(), "GET /health HTTP/1.1\r\n\r\n")) != 200) return 2;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  limit.rlim_cur = open_now + 24;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;

  // Client sockets and the receiver's accepted ones share the limit: keep connecting until it is reached.
  std::vector<std::unique_ptr<tcp::socket>> hogs;
  for (int i = 0; i < 200; ++i) {
    auto socket = std::make_unique<tcp::socket>(ioc);
    boost::system::error_code ec;
    socket->connect({net::ip::make_address("127.0.0.1"), receiver.port()}, ec);
    if (ec) break;
    hogs.push_back(std::move(socket));
  }
  if (hogs.size() >= 200) return 4;                             // the limit was never reached
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the receiver meets EMFILE meanwhile
  hogs.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A socket of the io_context made before the limit was lowered: making one now may itself fail.
  for (int attempt = 0; attempt < 20; ++attempt) {
    tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({net::ip::make_address("127.0.0.1"), receiver.port()}, ec);
    if (!ec) net::write(socket, net::buffer(std::string("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n")), ec);
    if (!ec && raw_status(read_until_close(socket, std::chrono::seconds(2))) == 200) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 5;
}

// Runs in a child process of its own: it lowers the descriptor limit of the whole process.
[[noreturn]] void run_descriptor_exhaustion_child() {
  int code = 0;
  {
    testing::ScopedDataHome home;
    ReceiverOptions options;
    options.port = 0;
    LocalReceiver receiver(options);
    receiver.start();
    code = serve_through_descriptor_exhaustion(receiver);
    receiver.stop();
  }
  std::_Exit(code);
}

TEST(ReceiverDescriptorExhaustion, ServesAgainOnceDescriptorsReturn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh, without this process's threads
  EXPECT_EXIT(run_descriptor_exhaustion_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillet
