// The receiver driven over real loopback HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "core/receiver/local_receiver.h"
#include "support/http_client.h"
#include "support/test_support.h"

namespace quillet {
namespace {

using testing::http_request;
using testing::HttpResult;
using testing::raw_body;
using testing::raw_exchange;
using testing::raw_status;

// Parsing with exceptions turned off yields a discarded value for a bad body, so callers get a
// failed comparison or a false is_object() instead of a throw that ends the test.
Json body_json(const HttpResult& r) { return Json::parse(r.body, nullptr, false); }

// Gives each test its own data home and a running receiver on a port picked by the system. Tests
// that need other limits or a restart stop the receiver and call start() again within the same
// home, so files left there carry over from one receiver to the next.
class ReceiverHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (receiver) receiver->stop();
  }

  // Replaces the receiver without stopping the old one, so a test that restarts calls stop()
  // first. Port 0 lets the system choose a free port; the real number is read back through
  // receiver->port().
  void start(ReceiverLimits limits = {}) {
    ReceiverOptions options;
    options.port = 0;
    options.limits = limits;
    receiver = std::make_shared<LocalReceiver>(options);
    receiver->start();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(receiver->port()) + path;
  }

  std::string event_body(const std::string& event, Json extra = Json::object()) const {
    Json body{{"token", receiver->token()}, {"event", event}};
    // update() overwrites keys of the same name, so an extra "token" or "event" would replace the
    // valid one set above.
    body.update(extra);
    return body.dump();
  }

  HttpResult post_event(const std::string& body, const std::string& path = "/event") const {
    return http_request("POST", url(path), body, {"Content-Type: application/json"});
  }

  // Sends the head exactly as given and adds no length of its own, which lets a case omit or
  // misstate it. Each line in head_lines must bring its own CRLF, because the one added here is
  // the blank line that ends the head.
  std::string raw_post(const std::string& head_lines, const std::string& body = {}) const {
    return raw_exchange(receiver->port(), "POST /event HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head_lines + "\r\n" + body);
  }

  // Declared before the receiver, so it is built first and destroyed last: the receiver's bridge
  // files live below this root.
  testing::ScopedDataHome home;
  std::shared_ptr<LocalReceiver> receiver;
};

TEST_F(ReceiverHttpTest, AnswersEveryRouteWithItsStatusAndJsonHeaders) {
  // The row is added while the receiver is already running. Its handler answers in plain text,
  // which shows below that a routed response keeps its own content type instead of the JSON one.
  receiver->add_route(route_row("GET", "/import/ping", [](RouteCall& call) {
    return Response{200, "text/plain", call.request.head.method + " pong"};
  }));
  struct Case {
    std::string method, path;
    long status;
    std::string error;  // empty: "ok" true
  };
  const std::string token = receiver->token();
  // Trailing slashes and the query play no part in matching, so "/health//?x=1" still reaches
  // /health. An unknown path is 404 for GET and POST alike, while DELETE is 405 even on a path
  // that exists.
  const std::vector<Case> cases = {
      {"GET", "/health", 200, ""},
      {"GET", "/health/", 200, ""},
      {"GET", "/health//?x=1", 200, ""},
      {"GET", "/command/next", 403, "forbidden"},
      {"GET", "/command/next?token=wrong", 403, "forbidden"},
      {"GET", "/command/next?token=" + token, 200, ""},
      {"GET", "/nothing-here", 404, "not_found"},
      {"POST", "/nothing-here", 404, "not_found"},
      {"DELETE", "/health", 405, "method_not_allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpResult r = http_request(c.method, url(c.path));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(starts_with(r.status_line, "HTTP/1.1 ")) << r.status_line;
    EXPECT_EQ(r.headers["server"], "GeminiQuilletReceiver/1.0");
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
    const Json j = body_json(r);
    // Must stop the test here: the lookup of "ok" below on a const Json is valid only if the value
    // is an object holding that key.
    ASSERT_TRUE(j.is_object()) << r.body;
    if (c.error.empty()) {
      EXPECT_EQ(j["ok"], true);
    } else {
      // Compares the whole object, so an error answer that carried any extra field would fail too.
      EXPECT_EQ(j, (Json{{"ok", false}, {"error", c.error}}));
    }
  }
  const Json health = body_json(http_request("GET", url("/health")));
  EXPECT_EQ(health, (Json{{"ok", true}, {"tool", "gemini_quillet"}, {"version", 1}}));

  // The trailing slash is dropped for added rows as well; the handler puts the request's method in
  // front of " pong".
  HttpResult routed = http_request("GET", url("/import/ping/"));
  EXPECT_EQ(routed.status, 200);
  EXPECT_EQ(routed.headers["content-type"], "text/plain");
  EXPECT_EQ(routed.body, "GET pong");
}

TEST_F(ReceiverHttpTest, BridgeInfoAnswersOnlyLoopbackHostNames) {
  const std::string port = std::to_string(receiver->port());
  struct Case {
    std::string host_header;  // empty: no Host header at all
    int status;
  };
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port, 200}, {"Host: localhost", 200},        {"Host: LocalHost:" + port, 200},
      {"Host: 127.0.0.1", 200},         {"Host: evil.example", 403},     {"Host: localhost.evil.example", 403},
      {"Host: 127.0.0.1:1", 403},       {"Host: 127.0.0.1.nip.io", 403}, {"", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_header);
    // With an empty host_header nothing is inserted, so the request line is followed directly by
    // the blank line and the request has no Host at all.
    const std::string answer =
        raw_exchange(receiver->port(),
                     "GET /bridge-info HTTP/1.1\r\n" + (c.host_header.empty() ? "" : c.host_header + "\r\n") + "\r\n");
    ASSERT_EQ(raw_status(answer), c.status) << answer;
    const Json j = Json::parse(raw_body(answer), nullptr, false);
    if (c.status == 200) {
      EXPECT_EQ(j["token"], receiver->token());
      EXPECT_EQ(j["port"], receiver->port());
      EXPECT_EQ(j["host"], "127.0.0.1");
      EXPECT_EQ(j["pending_commands"], 0);
    } else {
      EXPECT_EQ(j, (Json{{"ok", false}, {"error", "forbidden"}}));
    }
  }
}

TEST_F(ReceiverHttpTest, EventIntakeChecksInTheDocumentedOrder) {
  // One more than the largest accepted length: with the limit of 16777216 that the bridge info
  // test expects, this is 16777217.
  const std::string max_plus_one = std::to_string(kDefaultMaxBodyBytes + 1);
  struct Case {
    std::string name;
    std::string head_lines;
    std::string body;
    int status;
    std::string error;
  };
  const std::string token = receiver->token();
  // Counts the bytes really sent, so these rows pass the length checks and are judged by their
  // content.
  auto with_length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
  const std::string bad_token = Json{{"token", "nope"}, {"event", "x"}}.dump();
  // Differs from the real token only at its end: the last character gives way to a two-byte one,
  // so a 32-character token becomes 33 bytes. The comparison has to refuse it cleanly with 403.
  const std::string non_ascii_token =
      Json{{"token", token.substr(0, token.size() - 1) + "\xc3\xa9"}, {"event", "x"}}.dump();
  const std::string no_event = Json{{"token", token}}.dump();
  const std::string empty_event = Json{{"token", token}, {"event", ""}}.dump();
  // Well-formed JSON of 200000 bytes, far below the body limit, so it is the nesting depth that
  // gets it refused.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Built by hand because dump() throws on a string that is not valid UTF-8, and the byte 0xff
  // cannot occur in UTF-8.
  const std::string bad_utf8 = "{\"token\":\"" + token + "\",\"event\":\"a\xff\"}";
  // Rows follow the order of the checks: the length from the head (411, 413), then JSON syntax,
  // then that it is an object, then the token, and the event name last. A body failing an early
  // check gets that check's error.
  const std::vector<Case> cases = {
      {"no length", "", "", 411, "length_required"},
      {"length not a number", "Content-Length: ten\r\n", "", 411, "length_required"},
      {"negative length", "Content-Length: -5\r\n", "", 411, "length_required"},
      {"chunked without length", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", 411, "length_required"},
      // The body is never sent: the answer comes from the head alone.
      {"one byte over the limit", "Content-Length: " + max_plus_one + "\r\n", "", 413, "payload_too_large"},
      {"huge length", "Content-Length: 99999999999999999999999\r\n", "", 413, "payload_too_large"},
      {"empty body", "Content-Length: 0\r\n", "", 400, "invalid_json"},
      {"not json", with_length("{nope"), "{nope", 400, "invalid_json"},
      {"invalid utf-8", with_length(bad_utf8), bad_utf8, 400, "invalid_json"},
      {"deep nesting", with_length(deep), deep, 400, "invalid_json"},
      {"array", with_length("[1,2]"), "[1,2]", 400, "invalid_payload"},
      {"wrong token", with_length(bad_token), bad_token, 403, "forbidden"},
      {"non-ascii token", with_length(non_ascii_token), non_ascii_token, 403, "forbidden"},
      {"token checked before event", with_length("{\"event\":\"x\"}"), "{\"event\":\"x\"}", 403, "forbidden"},
      {"no event", with_length(no_event), no_event, 400, "event_required"},
      {"empty event", with_length(empty_event), empty_event, 400, "event_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_post(c.head_lines, c.body);
    EXPECT_EQ(raw_status(answer), c.status) << answer.substr(0, 300);
    EXPECT_EQ(Json::parse(raw_body(answer), nullptr, false), (Json{{"ok", false}, {"error", c.error}}));
  }
  // None of the refused requests may leave anything in either queue.
  EXPECT_TRUE(receiver->drain_events().empty());
  EXPECT_TRUE(receiver->drain_widget_actions().empty());
}

TEST_F(ReceiverHttpTest, AcceptsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
  // Measures the body with an empty pad first. Each 'x' then adds exactly one byte, so the limit
  // minus this size is the pad that fills the body to the limit; an 80-byte frame, for example,
  // would need limit - 80.
  std::string body = event_body("snapshot", {{"pad", ""}});
  const std::size_t pad = kDefaultMaxBodyBytes - body.size();
  body = event_body("snapshot", {{"pad", std::string(pad, 'x')}});
  ASSERT_EQ(body.size(), kDefaultMaxBodyBytes);
  const HttpResult ok = post_event(body);
  EXPECT_EQ(ok.status, 202) << ok.error << ok.body;
  auto events = receiver->drain_events();
  ASSERT_EQ(events.size(), 1u);
  // get_ref reads the string in place instead of copying some 16 MB.
  EXPECT_EQ(events[0].body["pad"].get_ref<const std::string&>().size(), pad);

  body = event_body("snapshot", {{"pad", std::string(pad + 1, 'x')}});
  const HttpResult refused = post_event(body);
  EXPECT_EQ(refused.status, 413) << refused.error;
  EXPECT_EQ(body_json(refused), (Json{{"ok", false}, {"error", "payload_too_large"}}));
  EXPECT_TRUE(receiver->drain_events().empty());
}

// Both queues are filled through the same intake and the event name alone picks one. The match is
// case-sensitive: "widget_save_open" is a widget action, while "Widget_save_open" is an ordinary
// event.
TEST_F(ReceiverHttpTest, SortsEventsIntoWidgetActionsAndEventsAndKeepsTheWholeBody) {
  const HttpResult first = post_event(event_body("widget_save_open", {{"payload", {{"n", 1}}}}));
  EXPECT_EQ(first.status, 202);
  EXPECT_EQ(body_json(first), (Json{{"ok", true}, {"accepted", "widget_save_open"}}));  // no widget state yet

  receiver->set_widget_state(Json{{"lang", "ja"}, {"dialog_topmost", true}});
  // A state that is not an object leaves the earlier one in place, as the next answer shows.
  receiver->set_widget_state(Json::array({1, 2}));  // ignored
  // POST to "/" is taken in just like POST to "/event"; the stored path records which one was
  // used.
  const HttpResult second = post_event(event_body("Widget_save_open"), "/");
  EXPECT_EQ(second.status, 202);
  EXPECT_EQ(body_json(second)["widget_state"], (Json{{"lang", "ja"}, {"dialog_topmost", true}}));
  EXPECT_EQ(post_event(event_body(" status "), "/event?x=1").status, 202);

  const auto actions = receiver->drain_widget_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].event, "widget_save_open");
  EXPECT_EQ(actions[0].body["payload"]["n"], 1);
  EXPECT_EQ(actions[0].body["token"], receiver->token());
  EXPECT_EQ(actions[0].client_ip, "127.0.0.1");
  EXPECT_EQ(actions[0].path, "/event");
  // 25 characters leave no room for fractions of a second: 19 for date and time plus 6 for
  // "+00:00".
  EXPECT_EQ(actions[0].received_at.size(), 25u);
  EXPECT_TRUE(ends_with(actions[0].received_at, "+00:00")) << actions[0].received_at;

  const auto events = receiver->drain_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "Widget_save_open");
  EXPECT_EQ(events[0].path, "/");
  // The name is stored as sent, with its spaces, unlike a command name, which is trimmed when
  // queued.
  EXPECT_EQ(events[1].event, " status ");
  // Routing ignores the query, but the stored path keeps it.
  EXPECT_EQ(events[1].path, "/event?x=1");
  // Draining hands over the events and empties the queue, so a second call finds nothing.
  EXPECT_TRUE(receiver->drain_events().empty());
}

TEST_F(ReceiverHttpTest, CommandsStayQueuedUntilAskedForWithTheToken) {
  // The name is trimmed on entry, as the answer further down shows.
  receiver->enqueue_command("  capture_snapshot ", Json{{"quick", true}});
  // A payload that is not an object is replaced by an empty one, so whoever fetches the command
  // can rely on getting an object.
  receiver->enqueue_command("get_dom_messages", Json("not a map"));
  EXPECT_EQ(receiver->pending_command_count(), 2u);
  for (const std::string& query :
       std::vector<std::string>{"", "?token=", "?token=wrong", "?other=" + receiver->token()}) {
    EXPECT_EQ(http_request("GET", url("/command/next" + query)).status, 403) << query;
  }
  // A refused request must not use up a command.
  EXPECT_EQ(receiver->pending_command_count(), 2u);

  // When the parameter is repeated the first value counts, so the second one does no harm here.
  // Each accepted request removes one command, oldest first.
  const std::string with_token = url("/command/next?token=" + receiver->token() + "&token=ignored");
  const Json first = body_json(http_request("GET", with_token));
  EXPECT_EQ(first["command"]["command"], "capture_snapshot");
  EXPECT_EQ(first["command"]["payload"], (Json{{"quick", true}}));
  EXPECT_TRUE(ends_with(first["command"]["queued_at"].get<std::string>(), "+00:00"));
  const Json second = body_json(http_request("GET", with_token));
  EXPECT_EQ(second["command"]["command"], "get_dom_messages");
  EXPECT_EQ(second["command"]["payload"], Json::object());
  const Json none = body_json(http_request("GET", with_token));
  // An empty queue is a normal answer with status 200 and a null command, not an error.
  EXPECT_EQ(none, (Json{{"ok", true}, {"command", nullptr}}));
}

TEST_F(ReceiverHttpTest, BridgeInfoFileDescribesTheLiveReceiverAndIsPrivate) {
  const auto info_path = receiver->info_path();
  EXPECT_EQ(info_path, home.root() / "Gemini_Quillet" / "extension_bridge.json");
  // start() has already written the file, so it can be read without a flush.
  Json info = Json::parse(testing::slurp(info_path), nullptr, false);
  ASSERT_TRUE(info.is_object());
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // Compares the keys as a list, so their order in the file is checked along with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"tool", "version", "pid", "host", "port", "token", "max_body_bytes",
                                            "pending_commands", "updated_at"}));
  EXPECT_EQ(info["port"], receiver->port());
  EXPECT_EQ(info["max_body_bytes"], 16777216);

  receiver->enqueue_command("capture_snapshot");
  // The file is not rewritten at the moment of the change; flushing first makes sure the read
  // below sees the new count.
  ASSERT_TRUE(receiver->flush_bridge_info());
  info = Json::parse(testing::slurp(info_path));
  EXPECT_EQ(info["pending_commands"], 1);
  // The key is absent, not null, until a first event has been accepted.
  EXPECT_FALSE(info.contains("last_event"));
  EXPECT_EQ(post_event(event_body("status")).status, 202);
  ASSERT_TRUE(receiver->flush_bridge_info());
  info = Json::parse(testing::slurp(info_path));
  EXPECT_EQ(info["last_event"], "status");
  // Events arriving faster than the file is rewritten share a write, which names the latest of them.
  for (const char* event : {"burst_first", "burst_middle", "burst_last"})
    EXPECT_EQ(post_event(event_body(event)).status, 202);
  ASSERT_TRUE(receiver->flush_bridge_info());
  EXPECT_EQ(Json::parse(testing::slurp(info_path))["last_event"], "burst_last");

  struct stat st {};
  ASSERT_EQ(::stat(info_path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  receiver->stop();
  // Stopping removes the info file, since it describes a live receiver, but leaves the token file
  // so that the next start can reuse the token.
  EXPECT_FALSE(std::filesystem::exists(info_path));
  const auto token_path = info_path.parent_path() / "extension_bridge_token.json";
  ASSERT_EQ(::stat(token_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(testing::slurp(token_path)), (Json{{"tool", "gemini_quillet"}, {"token", receiver->token()}}));
}

TEST_F(ReceiverHttpTest, ReusesTheTokenAfterACleanStopButNotAnotherToolsToken) {
  const std::string first_token = receiver->token();
  receiver->stop();
  // The data home is unchanged, so the new receiver finds the token file the stopped one left
  // behind.
  start();
  EXPECT_EQ(receiver->token(), first_token);
  EXPECT_EQ(http_request("GET", url("/command/next?token=" + first_token)).status, 200);
  receiver->stop();

  const auto token_path = home.root() / "Gemini_Quillet" / "extension_bridge_token.json";
  // Four files that must not be reused: another tool's name with an otherwise good token, broken
  // JSON, an empty token and one that is too short. Each time a fresh 32-character token is made
  // instead.
  for (const std::string& content :
       std::vector<std::string>{Json{{"tool", "other_tool"}, {"token", first_token}}.dump(), std::string("{broken"),
                                Json{{"tool", "gemini_quillet"}, {"token", ""}}.dump(),
                                Json{{"tool", "gemini_quillet"}, {"token", "short"}}.dump()}) {
    SCOPED_TRACE(content);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // start() reads it.
    std::ofstream(token_path) << content;
    start();
    EXPECT_NE(receiver->token(), first_token);
    EXPECT_EQ(receiver->token().size(), 32u);
    receiver->stop();
  }
}

TEST_F(ReceiverHttpTest, SecondReceiverOnTheSamePortFailsToStart) {
  ReceiverOptions options;
  options.port = receiver->port();
  LocalReceiver second(options);
  // listen() reports the taken port by throwing; the request below checks that the first receiver
  // still serves.
  EXPECT_THROW(second.listen(), std::runtime_error);
  EXPECT_EQ(http_request("GET", url("/health")).status, 200);
}

TEST_F(ReceiverHttpTest, StartReadsThePortFromTheEnvironment) {
  receiver->stop();
  // Find a free port, then let the receiver take it through the environment.
  boost::asio::io_context ioc;
  // Binding to port 0 makes the system pick a free port. The number has to be read before close(),
  // which then releases the port for the receiver.
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = probe.local_endpoint().port();
  probe.close();
  // The spaces around the number check that the value is trimmed before it is parsed.
  testing::ScopedEnv env("QUILLET_LOCAL_RECEIVER_PORT", " " + std::to_string(port) + " ");
  auto started = start_local_receiver();
  EXPECT_EQ(started->port(), port);
  EXPECT_EQ(http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/health").status, 200);
  // This receiver is not the fixture's, so TearDown() does not stop it.
  started->stop();
}

// Each client waits for an answer before sending its next event, so its own events must be queued
// in order; how the clients interleave is left open. In total 12 * 40 = 480 events must arrive.
TEST_F(ReceiverHttpTest, ManyConcurrentClientsLoseNoEventAndKeepTheirOrder) {
  constexpr int kClients = 12;
  constexpr int kEventsEach = 40;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop changes it while the threads run. Failures go into
    // an atomic counter that is checked after the join.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEventsEach; ++i) {
        const auto r = post_event(event_body("status", {{"client", c}, {"seq", i}}));
        if (r.status != 202) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto events = receiver->drain_events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kClients * kEventsEach));
  std::vector<int> next(kClients, 0);
  for (const auto& e : events) {
    const int c = e.body["client"].get<int>();
    EXPECT_EQ(e.body["seq"].get<int>(), next[c]) << "client " << c;
    // Continues from the number just seen, so one gap is reported once: for 0, 1, 3, 4 only the 3
    // fails (2 was expected), and 4 matches again.
    next[c] = e.body["seq"].get<int>() + 1;
  }
}

TEST_F(ReceiverHttpTest, AddedPrefixRowGetsRouteQueryAndBodyAndItsFailureIs500) {
  struct Seen {
    std::string method, route, body;
    QueryMap query;
  } seen;
  // The empty method lets both POST and GET reach the row. An ordinary exception from the handler
  // becomes a 500, whereas RouteError brings its own status and error name.
  RouteRow row = route_row("", "/import", [&](RouteCall& call) -> Response {
    if (call.route == "/import/fail") throw std::runtime_error("boom");
    if (call.route != "/import/upload") throw RouteError{404, "not_found"};
    // Reached only for /import/upload, so the other paths leave the recorded values alone.
    seen = {call.request.head.method, call.route, call.request.body, parse_query(call.query_text)};
    return Response{201, "text/html; charset=utf-8", "<p>done</p>"};
  });
  row.prefix = true;
  row.body = BodyRule::length_optional;
  receiver->add_route(std::move(row));
  // The handler sees the route without its trailing slash. In the parsed query, "a" keeps both
  // values in order, and "%20" and "+" both decode to a space.
  HttpResult r = http_request("POST", url("/import/upload/?a=1&a=two%20words&b=x+y"), "raw bytes");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<p>done</p>");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.route, "/import/upload");
  EXPECT_EQ(seen.body, "raw bytes");
  EXPECT_EQ(seen.query["a"], (std::vector<std::string>{"1", "two words"}));
  EXPECT_EQ(seen.query["b"], (std::vector<std::string>{"x y"}));

  const HttpResult failed = http_request("GET", url("/import/fail"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(body_json(failed), (Json{{"ok", false}, {"error", "handler_failed"}}));

  // Another POST route: a negative length is 413, a missing one reaches the router with an empty body.
  EXPECT_EQ(raw_status(raw_exchange(receiver->port(), "POST /import/upload HTTP/1.1\r\nContent-Length: -1\r\n\r\n")),
            413);
  EXPECT_EQ(raw_status(raw_exchange(receiver->port(), "POST /import/upload HTTP/1.1\r\n\r\n")), 201);
  // The body recorded earlier was "raw bytes", so an empty one shows that the handler ran again
  // for this request.
  EXPECT_EQ(seen.body, "");
}

TEST_F(ReceiverHttpTest, MalformedRequestsGetAnAnswerAndNeverStopTheServer) {
  struct Case {
    std::string raw;
    int status;
  };
  // The oversized header line holds 70 * 1024 = 71680 characters and gets 431 rather than 400. The
  // last row passes its length, 24, explicitly because the string would otherwise end at the
  // embedded zero byte.
  const std::vector<Case> cases = {
      {"garbage\r\n\r\n", 400},
      {"GET /health HTTP/9.9\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {std::string("GET /he\0lth HTTP/1.1\r\n\r\n", 24), 400},
  };
  for (const auto& c : cases) {
    // Shortened so that the 70 KB row does not flood the failure output.
    SCOPED_TRACE(c.raw.substr(0, 40));
    EXPECT_EQ(raw_status(raw_exchange(receiver->port(), c.raw)), c.status);
  }
  EXPECT_EQ(http_request("GET", url("/health")).status, 200);
}

TEST_F(ReceiverHttpTest, AStalledClientIsDroppedAndDoesNotBlockOthers) {
  receiver->stop();
  ReceiverLimits limits;
  limits.header_timeout = std::chrono::milliseconds(300);
  limits.body_timeout = std::chrono::milliseconds(300);
  // Equals the number of stalled clients below, so the health request has to get in while both
  // slots are occupied.
  limits.max_connections = 2;
  start(limits);
  namespace net = boost::asio;
  net::io_context ioc;
  // Two clients hold every slot: one stops in the middle of its head, one in the middle of its body.
  net::ip::tcp::socket half_head(ioc), half_body(ioc);
  half_head.connect({net::ip::make_address("127.0.0.1"), receiver->port()});
  net::write(half_head, net::buffer(std::string("POST /event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le")));
  half_body.connect({net::ip::make_address("127.0.0.1"), receiver->port()});
  // Announces 100 bytes but sends 5, leaving the receiver waiting for the rest of the body.
  net::write(half_body, net::buffer(std::string("POST /event HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"tok")));

  const auto begin = std::chrono::steady_clock::now();
  const HttpResult health = http_request("GET", url("/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));

  // Both stalled clients are closed without an answer once their deadline passes.
  for (auto* stalled : {&half_head, &half_body}) {
    boost::system::error_code ec;
    std::array<char, 512> buf{};
    // Blocks until the receiver closes the connection. Zero bytes read means no answer was sent;
    // the close may show up as a plain end of stream or as a reset.
    const std::size_t n = stalled->read_some(net::buffer(buf), ec);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
  }
  // A body cut short by the client is answered "read_failed".
  net::ip::tcp::socket cut(ioc);
  cut.connect({net::ip::make_address("127.0.0.1"), receiver->port()});
  net::write(cut, net::buffer(std::string("POST /event HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"tok")));
  // Closes just the sending side: the receiver sees the body end early, while this socket can
  // still read the answer.
  cut.shutdown(net::ip::tcp::socket::shutdown_send);
  std::string answer;
  boost::system::error_code ec;
  std::array<char, 512> buf{};
  while (const std::size_t n = cut.read_some(net::buffer(buf), ec)) answer.append(buf.data(), n);
  EXPECT_EQ(raw_status(answer), 400) << answer;
  EXPECT_NE(answer.find("read_failed"), std::string::npos);
  EXPECT_TRUE(receiver->drain_events().empty());
}

TEST_F(ReceiverHttpTest, StoppedReceiverRefusesConnections) {
  const unsigned short port = receiver->port();
  receiver->stop();
  // Status 0 stands for no HTTP answer at all, here because nothing listens on the port any more.
  EXPECT_EQ(http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/health").status, 0);
}

}  // namespace
}  // namespace quillet
