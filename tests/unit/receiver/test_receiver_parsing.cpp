// The receiver's request reading and its token and host checks, without sockets.
#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "core/receiver/http_types.h"
#include "core/receiver/local_receiver.h"
#include "core/receiver/receiver_security.h"
#include "support/test_support.h"

namespace quillet {
namespace {

TEST(ParseRequestHead, AcceptsWellFormedHeadsAndRefusesTheRest) {
  struct Case {
    std::string text;
    HeadError expected;
  };
  // Spaces around a header value are fine, but a space before the colon, a folded line, a doubled
  // space in the request line or a missing blank line is not. Two Host headers are refused even
  // when their names differ in case.
  const std::vector<Case> cases = {
      {"GET /health HTTP/1.1\r\nHost: a\r\n\r\n", HeadError::none},
      {"POST /event?x=1 HTTP/1.0\r\nContent-Length:  12 \r\n\r\n", HeadError::none},
      {"GET /health HTTP/1.1\r\n", HeadError::malformed},
      {"GET  /health HTTP/1.1\r\n\r\n", HeadError::malformed},
      {"GET /health\r\n\r\n", HeadError::malformed},
      {"GET /health HTTP/2\r\n\r\n", HeadError::malformed},
      {"G(T /health HTTP/1.1\r\n\r\n", HeadError::malformed},
      {"GET /health HTTP/1.1\r\nName : v\r\n\r\n", HeadError::malformed},
      {"GET /health HTTP/1.1\r\nName: v\x01\r\n\r\n", HeadError::malformed},
      {"GET /health HTTP/1.1\r\n\tfolded\r\n\r\n", HeadError::malformed},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil.example\r\n\r\n", HeadError::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RequestHead head;
    EXPECT_EQ(parse_request_head(c.text, head), c.expected);
  }
  RequestHead head;
  // Unlike Host, a repeated Content-Length passes the parser. Names are looked up in lower case,
  // and the space after the colon may be missing.
  ASSERT_EQ(parse_request_head("POST /e HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 9\r\nX-A:b\r\n\r\n", head),
            HeadError::none);
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(*head.header("content-length"), "5");  // the first of repeated headers counts
  EXPECT_EQ(*head.header("x-a"), "b");
}

TEST(RequestTarget, SplitsPathRouteAndQuery) {
  struct Case {
    std::string target, route, query;
  };
  // The route drops trailing slashes, so "/a//" becomes "/a" and "/" becomes empty. An absolute
  // target loses its scheme and host, and a fragment is cut from the query, which itself stays
  // undecoded.
  const std::vector<Case> cases = {
      {"/health/", "/health", ""},
      {"/", "", ""},
      {"/command/next?token=a%2Bb&x", "/command/next", "token=a%2Bb&x"},
      {"http://127.0.0.1:32112/health?a=1#frag", "/health", "a=1"},
      {"/a//?", "/a", ""},
  };
  for (const auto& c : cases) {
    std::string path, query;
    split_target(c.target, path, query);
    EXPECT_EQ(route_of(path), c.route) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
  // Pairs are split before decoding: "a%2Bb" gives "a+b", while a bare plus becomes a space. A
  // name without "=" is dropped, one with an empty value is kept, and a broken escape such as %zz
  // stays as written.
  const QueryMap q = parse_query("token=a%2Bb&token=second&x&y=&z=%zz+%41");
  EXPECT_EQ(q.at("token"), (std::vector<std::string>{"a+b", "second"}));
  EXPECT_EQ(q.count("x"), 0u);
  EXPECT_EQ(q.at("y"), (std::vector<std::string>{""}));
  EXPECT_EQ(q.at("z"), (std::vector<std::string>{"%zz A"}));
}

TEST(RequestTarget, NamesItsHostAndHidesTokensFromLogs) {
  struct HostCase {
    std::string target;
    std::optional<std::string> host_header, expected;
  };
  const std::vector<HostCase> hosts = {
      {"/bridge-info", "localhost:1", "localhost:1"},
      {"/bridge-info", std::nullopt, std::nullopt},
      // An absolute-form target names the host; the Host header is not asked.
      {"http://evil.example/bridge-info", "127.0.0.1", "evil.example"},
      {"http://user@127.0.0.1:9/x?y", std::nullopt, "127.0.0.1:9"},
  };
  for (const auto& c : hosts) {
    RequestHead head{"GET", c.target, "HTTP/1.1", {}, ""};
    // Written straight into the map, so the key has to be lower case, as the parser's lookups use
    // it.
    if (c.host_header) head.headers["host"] = *c.host_header;
    EXPECT_EQ(request_host(head), c.expected) << c.target;
  }
  struct RedactCase {
    std::string target, expected;
  };
  // Names are decoded for the comparison but printed as they came, so "t%6Fken" is hidden too,
  // while the longer name "tokens" is not. A name without a value has nothing to hide.
  const std::vector<RedactCase> redactions = {
      {"/command/next?token=secret", "/command/next?token=***"},
      {"/a?x=1&token=s1&t%6Fken=s2&tokens=keep#f", "/a?x=1&token=***&t%6Fken=***&tokens=keep#f"},
      {"/a?token", "/a?token"},
      {"/health", "/health"},
  };
  for (const auto& c : redactions) EXPECT_EQ(redact_query_value(c.target, "token"), c.expected);
}

TEST(ReceiverToken, IsBase64UrlOf24RandomBytes) {
  // The encoding has no padding: one byte gives "Zg", not "Zg==".
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
  EXPECT_EQ(base64url_encode("foo"), "Zm9v");
  // These three bytes split into the six-bit values 62, 63, 62, 63, the two places where the URL
  // alphabet differs from plain base64.
  EXPECT_EQ(base64url_encode("\xfb\xff\xbf"), "-_-_");
  const std::string a = make_receiver_token(), b = make_receiver_token();
  // 24 bytes are 192 bits, and at six bits a character that makes exactly 32 characters.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(plausible_token(a));
  EXPECT_NE(a, b);
}

TEST(ReceiverToken, ComparisonMatchesOnlyTheSameAsciiText) {
  struct Case {
    std::string given, expected;
    bool match;
  };
  // Two empty texts do not match, so an empty expected token admits nobody. Equal bytes outside
  // ASCII are refused as well.
  const std::vector<Case> cases = {
      {"abc", "abc", true},
      {"abd", "abc", false},
      {"ab", "abc", false},
      {"abcd", "abc", false},
      {"", "", false},
      {"", "abc", false},
      {"\xc3\xa9", "\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_equals(c.given, c.expected), c.match) << c.given << " vs " << c.expected;
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  // One object and two arrays make a depth of 3, so the same text fails at a limit of 2.
  EXPECT_TRUE(json_depth_within("{\"a\":[[1]]}", 3));
  EXPECT_FALSE(json_depth_within("{\"a\":[[1]]}", 2));
  // The escaped quote does not end the string, so the brackets after it still do not count.
  EXPECT_TRUE(json_depth_within("{\"a\":\"[[[[\\\"[[[[\"}", 1));
  // Closing brackets without an opening one must not push the count below zero and wrap it to a
  // huge depth.
  EXPECT_TRUE(json_depth_within(std::string(1000, ']'), 1));
}

TEST(ReceiverPort, ComesFromTheEnvironmentOrTheDefault) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> test_mode;
    unsigned short expected;
  };
  // A usable port variable wins over test mode, whose own default is 32212. Surrounding spaces are
  // trimmed and a blank value counts as unset; text, negative numbers and values above 65535 fall
  // back to the default.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 32112}, {"  ", std::nullopt, 32112},
      {std::nullopt, "1", 32212},          {"40000", "1", 40000},
      {" 40001 ", std::nullopt, 40001},    {"abc", std::nullopt, 32112},
      {"70000", std::nullopt, 32112},      {"-1", std::nullopt, 32112},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed for each case, so the environment of the test run cannot
    // leak in.
    testing::ScopedEnv port("QUILLET_LOCAL_RECEIVER_PORT", c.env);
    testing::ScopedEnv test_mode("QUILLET_TEST_MODE", c.test_mode);
    EXPECT_EQ(resolve_receiver_port(), c.expected) << c.env.value_or("<unset>");
  }
}

TEST(ReceiverHandle, AnswersWithoutASocket) {
  testing::ScopedDataHome home;
  LocalReceiver receiver(ReceiverOptions{{}, 64, 0, {}});
  // The announced length is right, three bytes for three, so the 400 comes from the stray x after
  // the JSON object.
  Request request{{"POST", "/event", "HTTP/1.1", {{"content-length", "3"}}, "127.0.0.1"}, "{}x"};
  EXPECT_EQ(receiver.handle(request).status, 400);
  // The announced length is judged against the cap of 64, though the body itself has just three
  // bytes.
  request.head.headers["content-length"] = "65";
  EXPECT_EQ(receiver.handle(request).status, 413);
  request.head.headers["content-length"] = "10";  // the body does not match its announced length
  EXPECT_EQ(receiver.handle(request).body, R"({"ok":false,"error":"read_failed"})");
  // With a 32-character token this body is 10 + 32 + 19 = 61 bytes, just under the cap; longer
  // text here would turn the 202 into a 413.
  const std::string body = R"({"token":")" + receiver.token() + R"(","event":"status"})";
  request = Request{{"POST", "/", "HTTP/1.1", {{"content-length", std::to_string(body.size())}}, "127.0.0.1"}, body};
  EXPECT_EQ(receiver.handle(request).status, 202);
  // One event in total also shows that the refused requests above queued nothing.
  EXPECT_EQ(receiver.drain_events().size(), 1u);
}

}  // namespace
}  // namespace quillet
