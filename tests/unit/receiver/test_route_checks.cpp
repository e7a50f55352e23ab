// Route rows and their checks, applied by the receiver before any handler runs, without sockets.
#include <gtest/gtest.h>

#include "core/receiver/local_receiver.h"
#include "support/test_support.h"

namespace quillet {
namespace {

constexpr unsigned short kPort = 40123;  // never bound: routing needs no socket

class RouteChecksTest : public ::testing::Test {
 protected:
  RouteChecksTest() : receiver(ReceiverOptions{{}, 4096, kPort, {}}) {}

  Response send(const std::string& method, const std::string& target, HeaderMap headers = {},
                const std::string& body = {}) {
    // A POST without a body still announces a length of 0. Since emplace keeps an existing entry,
    // a test can pass a content-length of its own.
    if (!body.empty() || method == "POST") headers.emplace("content-length", std::to_string(body.size()));
    return receiver.handle(Request{{method, target, "HTTP/1.1", std::move(headers), "127.0.0.1"}, body});
  }

  // Members are built in this order, so the temporary data folder exists before the receiver and
  // is removed after it.
  testing::ScopedDataHome home;
  LocalReceiver receiver;
};

TEST_F(RouteChecksTest, AnOriginOtherThanTheExtensionOrTheReceiverItselfIsRefusedFirst) {
  struct Case {
    std::optional<std::string> origin;
    int status;
  };
  const std::string own = std::to_string(kPort);
  // The receiver's own origin must carry exactly its port, with the host name in either case. A
  // missing port, another port or text after the port is refused, and so is an extension scheme
  // without an id.
  const std::vector<Case> cases = {
      {std::nullopt, 200},
      {"chrome-extension://abcdefghijklmnop", 200},
      {"http://127.0.0.1:" + own, 200},
      {"http://LOCALHOST:" + own, 200},
      {"chrome-extension://", 403},
      {"https://evil.example", 403},
      {"http://127.0.0.1", 403},
      {"http://127.0.0.1:1", 403},
      {"http://localhost:" + own + ".evil.example", 403},
      {"null", 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("<none>"));
    HeaderMap headers;
    // A missing header and an empty one are different cases: the first passes, the second is
    // refused.
    if (c.origin) headers["origin"] = *c.origin;
    EXPECT_EQ(send("GET", "/health", headers).status, c.status);
    // Refused from the head alone, so no body is ever read for a foreign page.
    std::size_t length = 99;
    // 100 bytes are well within the receiver's 4096, so an early answer here can only come from
    // the origin. The missing token does not matter yet, because a body token cannot be judged
    // from the head.
    headers["content-length"] = "100";
    const auto early = receiver.check_head({"POST", "/event", "HTTP/1.1", headers, "127.0.0.1"}, length);
    EXPECT_EQ(early.has_value(), c.status == 403);
  }
}

TEST_F(RouteChecksTest, ARowAddedFromOutsideGetsEveryCheckOfItsKind) {
  int calls = 0;
  Json seen_json;
  // The handler refers to the two locals above, while its rows stay in the fixture's receiver;
  // requests must therefore be sent before this test body ends.
  auto handler = [&](RouteCall& call) {
    ++calls;
    seen_json = call.json;
    return json_response(200, Json{{"ok", true}, {"route", call.route}});
  };
  RouteRow upload = route_row("POST", "/import/upload", handler);
  // The body of this row is a form and not JSON, so its token travels in the query.
  upload.auth = RouteAuth::query_token;
  upload.host = HostRule::loopback;
  upload.body = BodyRule::length_required;
  // Tighter than the receiver's own 4096: "12345678" passes with 8 bytes, "123456789" gets 413.
  upload.body_limit = 8;
  // Compared without parameters, so a header with "; boundary=x" after the type still matches.
  upload.content_type = "multipart/form-data";
  receiver.add_route(upload);
  RouteRow json = route_row("POST", "/import/json", handler);
  json.auth = RouteAuth::body_token;
  json.body = BodyRule::length_required;
  receiver.add_route(json);
  RouteRow pages = route_row("GET", "/import/", handler);
  // The prefix includes its last slash: "/import/page/2/" belongs to this row, "/import" does not
  // and ends as 404.
  pages.prefix = true;
  receiver.add_route(pages);
  const std::string token = receiver.token();
  const HeaderMap form{{"host", "localhost"}, {"content-type", "multipart/form-data; boundary=x"}};
  const std::string good_json = R"({"token":")" + token + R"(","n":1})";
  struct Case {
    std::string name, method, target;
    HeaderMap headers;
    std::string body;
    int status;
    std::string error;  // empty: the handler ran
  };
  // In the case with the token twice, substr(1) drops the opening brace of the good body, so a
  // wrong token comes first and the right one second. The answer is 400 and not 403: a repeated
  // key makes the payload invalid, whichever value would have matched.
  const std::vector<Case> cases = {
      {"all checks pass", "POST", "/import/upload?token=" + token, form, "12345678", 200, ""},
      {"no token", "POST", "/import/upload", form, "x", 403, "forbidden"},
      {"wrong token", "POST", "/import/upload?token=nope", form, "x", 403, "forbidden"},
      {"foreign host",
       "POST",
       "/import/upload?token=" + token,
       {{"host", "evil.example"}, {"content-type", "multipart/form-data"}},
       "x",
       403,
       "forbidden"},
      {"foreign absolute target", "POST", "http://evil.example/import/upload?token=" + token, form, "x", 403,
       "forbidden"},
      {"body over the row's limit", "POST", "/import/upload?token=" + token, form, "123456789", 413,
       "payload_too_large"},
      {"wrong content type",
       "POST",
       "/import/upload?token=" + token,
       {{"host", "localhost"}, {"content-type", "text/plain"}},
       "x",
       415,
       "unsupported_media_type"},
      {"body token", "POST", "/import/json", {}, good_json, 200, ""},
      {"body token wrong", "POST", "/import/json", {}, R"({"token":"nope"})", 403, "forbidden"},
      {"body token twice",
       "POST",
       "/import/json",
       {},
       R"({"token":"nope",)" + good_json.substr(1),
       400,
       "invalid_payload"},
      {"prefix row", "GET", "/import/page/2/", {}, "", 200, ""},
      {"method of no row", "GET", "/import", {}, "", 404, "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on across cases, so each case looks at its own difference: one call on
    // success, none after a refusal.
    const int before = calls;
    const Response r = send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(calls - before, c.error.empty() ? 1 : 0);
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", c.error}}));
    }
  }
  // Sent again because the last handler call in the loop was the GET row, which left seen_json
  // without this body.
  send("POST", "/import/json", {}, good_json);
  EXPECT_EQ(seen_json["n"], 1);  // the handler gets the body it was checked with, parsed once
}

TEST_F(RouteChecksTest, EventBodiesBeyondTheJsonCapsAreRefusedBeforeTheirToken) {
  ReceiverLimits limits;
  // The object below has 1000 numbered keys plus "token" and "event", so 1002 keys against a cap
  // of 1000.
  limits.json.max_keys_per_object = 1000;
  // A receiver of its own, because that body is nearly 8000 bytes and the fixture's limit of 4096
  // would refuse it for its size first.
  LocalReceiver capped(ReceiverOptions{{}, kDefaultMaxBodyBytes, kPort, limits});
  std::string many_keys = "{";
  for (int i = 0; i < 1000; ++i) many_keys += "\"" + std::to_string(i) + "\":0,";
  many_keys += "\"token\":\"" + capped.token() + "\",\"event\":\"status\"}";
  const Response r = capped.handle(Request{
      {"POST", "/event", "HTTP/1.1", {{"content-length", std::to_string(many_keys.size())}}, "127.0.0.1"}, many_keys});
  // The token in the body is the right one, so the refusal can only come from the cap.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Json::parse(r.body)["error"], "invalid_json");
  EXPECT_TRUE(capped.drain_events().empty());
}

}  // namespace
}  // namespace quillet
